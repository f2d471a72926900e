# wine-prefix: make a wine prefix once, before a suite's runs, or end its server after them.
#
# Run as cmake -DACTION=make|end -DPREFIX=dir -DWINE=path -DWINESERVER=path -P wine-prefix.cmake.
# A new prefix takes wine about 12 s, far more than a row's time limit, so
# it is made here, once, before any row starts a program: rows that raced
# to make it would time out.  The server that the runs start outlives them
# by minutes, with the Windows services that it started, so at the end it
# is killed, and waited for, with every process of the prefix.

set(ENV{WINEDEBUG} -all)
set(ENV{WINEPREFIX} "${PREFIX}")
if(ACTION STREQUAL "make")
  if(EXISTS "${PREFIX}/system.reg")
    message(STATUS "wine prefix ${PREFIX}: made before")
    return()
  endif()
  execute_process(COMMAND "${WINE}" wineboot --init RESULT_VARIABLE failed)
  if(failed OR NOT EXISTS "${PREFIX}/system.reg")
    message(FATAL_ERROR "wine could not make the prefix ${PREFIX}")
  endif()
  message(STATUS "wine prefix ${PREFIX}: made")
elseif(ACTION STREQUAL "end")
  # -k fails when no server is running, which is the state wanted.
  execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE no_server)
  execute_process(COMMAND "${WINESERVER}" -w COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "wine server of ${PREFIX}: ended")
else()
  message(FATAL_ERROR "ACTION is '${ACTION}', not make or end")
endif()
