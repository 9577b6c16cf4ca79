# Tests that need an X11 session run inside scripts/desktop-session, which
# starts a headless one (Xvfb, session and accessibility buses, openbox) and
# ends every process it started. Label them "desktop": ctest -L desktop.
#
#   vantora_desktop_test(NAME name COMMAND command [args...] [TIMEOUT seconds] [ENVIRONMENT var=value...])
function(vantora_desktop_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;TIMEOUT" "COMMAND;ENVIRONMENT")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS desktop TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# The accessibility probes use the system's Python, where python3-pyatspi is.
set(VANTORA_PYATSPI_PYTHON /usr/bin/python3 CACHE FILEPATH "A Python 3 that can import pyatspi")

# What the session and the desktop tests run; a machine without them builds
# the fixture but adds no desktop test.
function(vantora_desktop_tools_found out)
  set(missing)
  foreach(tool Xvfb dbus-daemon gdbus openbox xprop import convert)
    find_program(_tool_${tool} ${tool})
    if(NOT _tool_${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(NOT EXISTS /usr/libexec/at-spi-bus-launcher)
    list(APPEND missing at-spi-bus-launcher)
  endif()
  execute_process(COMMAND ${VANTORA_PYATSPI_PYTHON} -c "import pyatspi" RESULT_VARIABLE _no_pyatspi
                  OUTPUT_QUIET ERROR_QUIET)
  if(_no_pyatspi)
    list(APPEND missing "pyatspi for ${VANTORA_PYATSPI_PYTHON}")
  endif()
  if(missing)
    message(WARNING "No desktop tests: ${missing} not found (scripts/bootstrap installs them)")
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()
