# cmake --install puts the helper, its preview module and the broker where
# they work together, with what runs the broker in a graphical session:
#
#   bin/VantoraMCP                     -> ../libexec/vantora/VantoraMCP (what MCP hosts start)
#   bin/vantora-broker
#   libexec/vantora/VantoraMCP, libVantoraPreview.so
#                                      the helper loads the module from beside its real path
#   libexec/vantora/vantora-broker-session
#                                      runs the broker for this user's session, one at a time
#   lib/systemd/user/vantora-broker.service
#   share/vantora/vantora-broker.desktop
#                                      XDG autostart entry, for desktops without systemd user
#                                      sessions: copied to ~/.config/autostart to enable, as the
#                                      unit is enabled, since neither should start on its own
#   share/vantora/sample-desktop.json  the simulated desktop (vantora-broker --desktop FILE)
#
# The files that name installed paths are made at install time, so that
# cmake --install --prefix DIR and DESTDIR give files that name DIR.
include(GNUInstallDirs)
set(VANTORA_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
    "Where the systemd user unit goes (relative: below the install prefix)")
set(_private ${CMAKE_INSTALL_LIBEXECDIR}/vantora)

set(_helper_link OFF)
if(TARGET VantoraMCP)
  install(TARGETS VantoraMCP RUNTIME DESTINATION ${_private})
  install(TARGETS VantoraPreview LIBRARY DESTINATION ${_private})
  set(_helper_link ON)
endif()
if(TARGET vantora-broker)
  install(TARGETS vantora-broker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES Broker/desktop/sample-desktop.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vantora)
install(CODE "
  set(VANTORA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VANTORA_PRIVATE_DIR \"${_private}\")
  set(VANTORA_DATADIR \"${CMAKE_INSTALL_DATADIR}/vantora\")
  set(VANTORA_UNIT_DIR \"${VANTORA_SYSTEMD_USER_UNIT_DIR}\")
  set(VANTORA_PACKAGING_SOURCE \"${PROJECT_SOURCE_DIR}/packaging\")
  set(VANTORA_PACKAGING_STAGE \"${PROJECT_BINARY_DIR}/packaging\")
  set(VANTORA_INSTALL_HELPER_LINK ${_helper_link})
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallPackaging.cmake\")
")
