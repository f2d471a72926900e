# compare: whether flags change the code that a probe compiles to, one way for configure and the suite.
#
# configure (hardening.cmake) takes a flag only where it changes a probe's
# code, and the suite (effect.cmake) holds main.cpp's own command line to
# the same probes; both ask this one function, so that the two cannot
# come to judge an effect differently.

include_guard(GLOBAL)

# main_probe_effect(VAR PROBE file SCRATCH folder NAME name
#                   COMMAND compiler words... [DIRECTORY folder]
#                   [BASE flags...] [FLAGS flags...] [SAID var])
# Compiles PROBE to assembly with COMMAND and BASE, and again with FLAGS
# after BASE, and sets VAR to why FLAGS change nothing, or to nothing when
# the two differ.  The assembly goes to SCRATCH, named after NAME; SAID
# gets what the compiler said when it refused the probe.
function(main_probe_effect var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROBE;SCRATCH;NAME;DIRECTORY;SAID" "COMMAND;BASE;FLAGS")
  if(NOT DEFINED arg_DIRECTORY)
    set(arg_DIRECTORY "${arg_SCRATCH}")
  endif()
  file(MAKE_DIRECTORY "${arg_SCRATCH}")
  foreach(side IN ITEMS without with)
    set(flags ${arg_BASE})
    if(side STREQUAL "with")
      list(APPEND flags ${arg_FLAGS})
    endif()
    set(out "${arg_SCRATCH}/${arg_NAME}-${side}.s")
    execute_process(
        COMMAND ${arg_COMMAND} ${flags} -S "${arg_PROBE}" -o "${out}" WORKING_DIRECTORY "${arg_DIRECTORY}"
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE said
    )
    if(failed)
      set(${var} "the probe does not compile" PARENT_SCOPE)
      if(DEFINED arg_SAID)
        set(${arg_SAID} "${said}" PARENT_SCOPE)
      endif()
      return()
    endif()
    file(SHA256 "${out}" ${side})
  endforeach()
  if(with STREQUAL without)
    set(${var} "the code is the same" PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()
