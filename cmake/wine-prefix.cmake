# wine-prefix: make a wine prefix once, before a suite's runs, or end its server after them.
#
# Run as cmake -DACTION=make|end "-DENVIRONMENT=NAME=VALUE..." -DWINE=path -DWINESERVER=path
# -P wine-prefix.cmake, where ENVIRONMENT is the emulator_environment fact.
# A new prefix takes wine many seconds, far more than a row's time limit,
# so it is made here, once, before any row starts a program: rows that raced
# to make it would time out.  The server that the runs start outlives them
# by minutes, with the Windows services that it started, so at the end it
# is killed, and waited for, with every process of the prefix.
#
# wine is started here in the environment that the suite gives each run,
# the fact's variables and nothing of the runner's: a program finds its
# server by its prefix and its TMPDIR, and a TMPDIR that reached only this
# script's runs would have them make, or kill, a server of their own.
#
# A program that wine starts, a console one too, has a desktop, and the
# desktop a display driver, which looks for a display: wine 10's Wayland
# driver, finding no XDG_RUNTIME_DIR, says so on the descriptors that the
# program inherits, which the suite reads as the program's own output.  No
# run of the suite has a display, so the prefix is given wine's null driver,
# which looks for none.  A prefix made before without it gets it too; the
# prefix's registry is on disk once its server has ended.

separate_arguments(environment UNIX_COMMAND "${ENVIRONMENT}")
set(PREFIX "")
foreach(assignment IN LISTS environment)
  if(assignment MATCHES "^WINEPREFIX=(.+)$")
    set(PREFIX "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT PREFIX)
  message(FATAL_ERROR "the environment '${ENVIRONMENT}' names no WINEPREFIX")
endif()
set(WINE env -i ${environment} "${WINE}")
set(WINESERVER env -i ${environment} "${WINESERVER}")
if(ACTION STREQUAL "make")
  set(driver [["Graphics"="null"]])
  if(EXISTS "${PREFIX}/user.reg")
    file(STRINGS "${PREFIX}/user.reg" set_before REGEX "^${driver}$")
    if(set_before)
      message(STATUS "wine prefix ${PREFIX}: made before")
      return()
    endif()
  endif()
  if(NOT EXISTS "${PREFIX}/system.reg")
    execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE failed)
    if(failed OR NOT EXISTS "${PREFIX}/system.reg")
      message(FATAL_ERROR "wine could not make the prefix ${PREFIX}")
    endif()
  endif()
  execute_process(
      COMMAND ${WINE} reg add [[HKCU\Software\Wine\Drivers]] /v Graphics /d null /f
      OUTPUT_QUIET RESULT_VARIABLE failed
  )
  if(failed)
    message(FATAL_ERROR "wine could not give the prefix ${PREFIX} the null display driver")
  endif()
  message(STATUS "wine prefix ${PREFIX}: made, with the null display driver")
elseif(ACTION STREQUAL "end")
  # -k fails when no server is running, which is the state wanted.
  execute_process(COMMAND ${WINESERVER} -k RESULT_VARIABLE no_server)
  execute_process(COMMAND ${WINESERVER} -w COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "wine server of ${PREFIX}: ended")
else()
  message(FATAL_ERROR "ACTION is '${ACTION}', not make or end")
endif()
