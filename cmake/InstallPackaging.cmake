# Runs at install time (from cmake/Install.cmake), when CMAKE_INSTALL_PREFIX is
# the prefix being installed to: makes the files that name installed paths and
# the helper's link in the binary folder.
function(_vantora_full out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

_vantora_full(_bindir "${VANTORA_BINDIR}")
_vantora_full(_private "${VANTORA_PRIVATE_DIR}")
_vantora_full(_datadir "${VANTORA_DATADIR}")
_vantora_full(_unitdir "${VANTORA_UNIT_DIR}")
set(VANTORA_INSTALLED_BROKER "${_bindir}/vantora-broker")
set(VANTORA_INSTALLED_SESSION "${_private}/vantora-broker-session")

file(MAKE_DIRECTORY "${VANTORA_PACKAGING_STAGE}")
foreach(name vantora-broker-session vantora-broker.service vantora-broker.desktop)
  configure_file("${VANTORA_PACKAGING_SOURCE}/${name}.in" "${VANTORA_PACKAGING_STAGE}/${name}" @ONLY)
endforeach()
file(INSTALL "${VANTORA_PACKAGING_STAGE}/vantora-broker-session" DESTINATION "${_private}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${VANTORA_PACKAGING_STAGE}/vantora-broker.service" DESTINATION "${_unitdir}")
file(INSTALL "${VANTORA_PACKAGING_STAGE}/vantora-broker.desktop" DESTINATION "${_datadir}")

if(VANTORA_INSTALL_HELPER_LINK)
  # The helper finds its module beside its real path, so MCP hosts can start
  # it through this link.
  file(RELATIVE_PATH _target "${_bindir}" "${_private}/VantoraMCP")
  set(_link "$ENV{DESTDIR}${_bindir}/VantoraMCP")
  message(STATUS "Installing: ${_link} -> ${_target}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${_bindir}")
  file(CREATE_LINK "${_target}" "${_link}" SYMBOLIC)
endif()
