# effect: show that main.cpp's own compilation has a hardening property, by its effect on a probe.
#
# Usage: cmake -DDATABASE=compile_commands.json -DSOURCE=main.cpp -DPROPERTY=NAME
#              -DSCRATCH=folder [-DEXEMPT=reason] -P effect.cmake
# Most hardening leaves no trace in main itself, which has no buffer to
# guard, no large frame and no vector: dropping such a flag leaves main and
# main.o byte for byte the same.  So the probe that configure took the flag
# on (hardening.cmake) is compiled with main.cpp's command line, read from
# the compile database, once as it is and once with the property undone
# after it, and compared as configure compares (compare.cmake).  When the
# two are the same, main's compilation lacks the property.  Where the
# toolchain shows no effect of the property at all (another processor's
# flag, or one that a compiler takes and ignores), there is nothing that
# main could lack, and the test says that it skips.

# Each property: its probe, the flags that undo it, and the flags that give
# it, one spelling per |-separated alternative (the C++ library's
# assertions are spelt differently by each runtime and version).  A
# spelling is tried after the undoing flags, so that what main's line
# already says does not meet a second spelling.
set(probe_Fortify copies)
set(undo_Fortify -U_FORTIFY_SOURCE)
set(give_Fortify -D_FORTIFY_SOURCE=3)
set(probe_StackProtector passes_buffer)
set(undo_StackProtector -fno-stack-protector)
set(give_StackProtector -fstack-protector-strong)
set(probe_StackClash large_frame)
set(undo_StackClash -fno-stack-clash-protection)
set(give_StackClash -fstack-clash-protection)
set(probe_BranchTargets takes_address)
set(undo_BranchTargets -fcf-protection=none)
set(give_BranchTargets -fcf-protection=full)
set(probe_ReturnSigning passes_buffer)
set(undo_ReturnSigning -mbranch-protection=none)
set(give_ReturnSigning -mbranch-protection=standard)
set(probe_Assertions indexes)
set(undo_Assertions -U_GLIBCXX_ASSERTIONS -U_LIBCPP_DEBUG -U_LIBCPP_ENABLE_ASSERTIONS -U_LIBCPP_HARDENING_MODE)
set(give_Assertions
    "-D_GLIBCXX_ASSERTIONS|-D_LIBCPP_DEBUG=0|-D_LIBCPP_ENABLE_ASSERTIONS=1|-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_EXTENSIVE"
)

foreach(variable IN ITEMS DATABASE SOURCE PROPERTY SCRATCH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "effect.cmake: -D${variable}= is needed")
  endif()
endforeach()
if(NOT DEFINED probe_${PROPERTY})
  message(FATAL_ERROR "effect.cmake: no property named ${PROPERTY}")
endif()
if(DEFINED EXEMPT AND NOT EXEMPT STREQUAL "")
  message("skipped: ${EXEMPT}")
  return()
endif()

# main.cpp's command line as the build runs it, without its source, its
# object and the dependency file that the generator asks for.
file(READ "${DATABASE}" database)
string(JSON entries LENGTH "${database}")
set(line "")
math(EXPR last "${entries} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${database}" ${index} file)
  if(file STREQUAL SOURCE)
    string(JSON directory GET "${database}" ${index} directory)
    string(JSON command GET "${database}" ${index} command)
    separate_arguments(words UNIX_COMMAND "${command}")
    set(skip_next OFF)
    foreach(word IN LISTS words)
      if(skip_next)
        set(skip_next OFF)
      elseif(word MATCHES "^-(o|MT|MF|MQ)$")
        set(skip_next ON)
      elseif(NOT word MATCHES "^-(c|MD|MMD)$" AND NOT word STREQUAL file)
        list(APPEND line "${word}")
      endif()
    endforeach()
    break()
  endif()
endforeach()
if(line STREQUAL "")
  message(FATAL_ERROR "effect.cmake: ${DATABASE} has no command line for ${SOURCE}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/compare.cmake")
set(probe "${CMAKE_CURRENT_LIST_DIR}/${probe_${PROPERTY}}.cpp")

# Compiles the probe with main's line and BASE, and with FLAGS after
# them, and sets VAR as compare.cmake does.  Warnings are silenced: they
# change no code, and the probe is not held to main's.
macro(main_line_effect var name)
  main_probe_effect(
      ${var} PROBE "${probe}" SCRATCH "${SCRATCH}" NAME "${PROPERTY}-${name}" DIRECTORY "${directory}"
      COMMAND ${line} -w ${ARGN}
  )
endmacro()

string(JOIN " " undo ${undo_${PROPERTY}})
string(REPLACE "|" ";" spellings "${give_${PROPERTY}}")
set(capable "")
set(number 0)
foreach(spelling IN LISTS spellings)
  separate_arguments(flags UNIX_COMMAND "${spelling}")
  main_line_effect(why given${number} BASE ${undo_${PROPERTY}} FLAGS ${flags})
  if(why STREQUAL "")
    set(capable "${spelling}")
    break()
  endif()
  math(EXPR number "${number} + 1")
endforeach()
if(capable STREQUAL "")
  message("skipped: with main's command line, ${probe_${PROPERTY}}.cpp compiles the same with "
          "'${give_${PROPERTY}}' after '${undo}' as with '${undo}' alone, or not at all: this toolchain shows no effect of it")
  return()
endif()

main_line_effect(why as_is FLAGS ${undo_${PROPERTY}} SAID said)
if(DEFINED said)
  message(FATAL_ERROR "${probe_${PROPERTY}}.cpp does not compile with main's command line:\n${said}")
endif()
if(NOT why STREQUAL "")
  message(FATAL_ERROR "main.cpp is compiled without ${PROPERTY}: with its command line, ${probe_${PROPERTY}}.cpp "
                      "compiles the same with '${undo}' after it, and differently with '${capable}'")
endif()
message("${PROPERTY}: with main's command line, ${probe_${PROPERTY}}.cpp compiles to other code "
        "with '${undo}' after it")
