# Stops the service test's systemd box when the test could not (killed on its timeout, crashed);
# nothing when none runs or when not root.
#   cmake -DTOOL=<systemd-box> -DBOX=<name> -P stop_box.cmake
if(DEFINED ENV{KDM_SYSTEMD_BOX} AND NOT "$ENV{KDM_SYSTEMD_BOX}" STREQUAL "")
  set(TOOL "$ENV{KDM_SYSTEMD_BOX}")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0" AND EXISTS "${TOOL}")
  execute_process(COMMAND "${TOOL}" stop "${BOX}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "systemd-box stop ${BOX} failed")
  endif()
endif()
