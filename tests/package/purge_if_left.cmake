# Removes the package kdm when the package test installed it and could not remove it itself
# (killed on its timeout, crashed): the marker file it keeps while its install stands says so.
#   cmake -DMARKER=<file> -P purge_if_left.cmake
if(EXISTS "${MARKER}")
  message(STATUS "The package test left the package kdm installed: removing it")
  execute_process(COMMAND apt-get purge -y -q -o DPkg::Lock::Timeout=120 kdm
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The package kdm could not be removed")
  endif()
  file(REMOVE "${MARKER}")
endif()
