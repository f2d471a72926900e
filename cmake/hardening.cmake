# hardening: every compile and link flag of the shipped program, on the target main_flags.
#
# Each flag is added only when the toolchain takes it, so that another
# compiler or a non-ELF platform still builds the program, without the
# flags it lacks.  The checks come in two pairs named alike:
#   main_compiles(VAR SOURCE FLAGS...)   and  main_links(VAR FLAGS...)
#     set VAR when the flags are taken without a word of warning;
#   main_compile_flags(FLAGS... [CHANGES PROBE])  and  main_link_flags(FLAGS...)
#     add the flags to main_flags when they are.
# A compiler may take a flag in silence and do nothing with it, and a -D
# is taken by every compiler whether a library honours it or not; so a
# flag is only counted as taken where its effect shows.  CHANGES gives
# the probe that shows it: the file PROBE of probes/ must compile to other
# code with the flags than without them (main_changes_code, which asks
# probes/compare.cmake, as the suite does).
# Before it, runtime.cmake has chosen the C++ runtime, whose flags every
# check is made with; link.cmake, after it, decides how the link is made.
# It also says which hooks the configuration's own flags put into main.o:
# MAIN_SANITIZED, MAIN_ADDRESS_SANITIZED and MAIN_COVERED.

include(probe-cache)
include("${CMAKE_CURRENT_LIST_DIR}/probes/compare.cmake")

add_library(main_flags INTERFACE)
target_compile_options(main_flags INTERFACE ${MAIN_RUNTIME_FLAGS})
target_link_options(main_flags INTERFACE ${MAIN_RUNTIME_FLAGS})

# With the chosen runtime's headers in use, and -Werror: GCC only warns on
# some flags that the target does not support.
function(main_compiles var source)
  list(JOIN ARGN " " CMAKE_REQUIRED_FLAGS)
  string(APPEND CMAKE_REQUIRED_FLAGS " ${MAIN_RUNTIME_FLAGS} -Werror")
  main_source_compiles("${source}" "${var}")
endfunction()

# Caches VAR as the answer to QUESTION, which is yes unless WHY says why
# not, and says which.
function(main_verdict var question why)
  if(why)
    message(STATUS "${question}: no, ${why}")
    set(${var} "" CACHE INTERNAL "${question}")
  else()
    message(STATUS "${question}: yes")
    set(${var} 1 CACHE INTERNAL "${question}")
  endif()
endfunction()

# Sets VAR when the probe PROBE (a file of probes/), compiled optimised to
# assembly with the chosen runtime, comes out different with FLAGS than
# without them.
function(main_changes_code var probe)
  if(DEFINED CACHE{${var}})
    return()
  endif()
  set(probe "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/probes/${probe}.cpp")
  # The answer kept is the reason for no, empty for yes.
  file(SHA256 "${probe}" source)
  file(SHA256 "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/probes/compare.cmake" comparison)
  main_probe_key(key changes "${var}" "${source}" "${comparison}" ${ARGN})
  main_probe_recall(found why "${key}")
  if(NOT found)
    main_probe_effect(
        why PROBE "${probe}" SCRATCH "${CMAKE_BINARY_DIR}/CMakeFiles/effect" NAME "${var}"
        COMMAND "${CMAKE_CXX_COMPILER}" -std=c++17 -O2 ${MAIN_RUNTIME_FLAGS} FLAGS ${ARGN}
    )
    main_probe_keep("${key}" "${why}")
  endif()
  main_verdict("${var}" "${ARGN} changes the code" "${why}")
endfunction()

function(main_compile_flags)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" CHANGES "")
  set(flags ${arg_UNPARSED_ARGUMENTS})
  string(MAKE_C_IDENTIFIER "MAIN_HAS${flags}" var)
  main_compiles("${var}" "#include <iostream>\nint main() { return 0; }" ${flags})
  if(${var} AND DEFINED arg_CHANGES)
    string(MAKE_C_IDENTIFIER "MAIN_EFFECT${flags}" effect)
    main_changes_code("${effect}" "${arg_CHANGES}" ${flags})
    if(NOT ${effect})
      message(STATUS "${flags} is taken but changes nothing here, so it is left out")
      set(${var} "")
    endif()
  endif()
  if(${var})
    target_compile_options(main_flags INTERFACE ${flags})
    # Code-generation flags go to the link too, where a driver may add the
    # runtime that their code calls: mingw-w64's keeps the stack
    # protector's guard and failure handler in libssp, not in its C
    # library, and links it only when the link is given the flag.
    list(FILTER flags INCLUDE REGEX "^-[fm]")
    target_link_options(main_flags INTERFACE ${flags})
  endif()
endfunction()

# The flags are in the compiler driver's spelling.  GNU ld and lld only
# warn on a -z keyword that they do not know, and link as if it were
# absent, so a check that passed on warnings would add flags that do
# nothing: --fatal-warnings makes the warning a refusal.
function(main_links var)
  main_linker_flag("LINKER:--fatal-warnings;${ARGN}" "${var}")
endfunction()

function(main_link_flags)
  string(MAKE_C_IDENTIFIER "MAIN_HAS${ARGV}" var)
  main_links("${var}" ${ARGV})
  if(${var})
    target_link_options(main_flags INTERFACE ${ARGV})
  endif()
endfunction()

# Position independence lets the loader place the program at a random
# address (ASLR), static or not; the link flag comes below.  The compiler
# says that it makes such code with __PIE__.
main_compiles(MAIN_HAS_fPIE "#ifndef __PIE__\n#error not position-independent\n#endif\nint main() { return 0; }" -fPIE)
if(MAIN_HAS_fPIE)
  target_compile_options(main_flags INTERFACE -fPIE)
endif()

# The probes whose code shows each flag at work, one file each in probes/
# beside this module: a buffer handed to another function (a canary), a
# frame of 200 KB (probed page by page), a function whose address is taken
# (a branch-target marker; on arm64 the same buffer's frame has its return
# address signed), a copy into a buffer whose size only the running program
# knows (the memcpy that _FORTIFY_SOURCE=3 checks and level 2 does not),
# and a vector indexed (its bounds asserted).  The suite compiles the same
# files again with main.cpp's own command line (probes/effect.cmake), so a
# flag that main's compilation loses is seen even where main's bytes are
# the same without it.
foreach(probe IN ITEMS passes_buffer large_frame takes_address copies indexes)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/probes/${probe}.cpp")
endforeach()

if(MAIN_FORTIFY)
  # Bounds checks on the C library's string and memory calls; the -U drops
  # any weaker level that the compiler defines by default.  The C library
  # ignores the request, silently, in a build without optimisation, so it is
  # made only for the configurations that CMake optimises.
  main_compiles(
      MAIN_HAS_FORTIFY_SOURCE_3 "#include <iostream>\nint main() { return 0; }" -O2 -U_FORTIFY_SOURCE
      -D_FORTIFY_SOURCE=3
  )
  if(MAIN_HAS_FORTIFY_SOURCE_3)
    main_changes_code(MAIN_EFFECT_FORTIFY_SOURCE_3 copies -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  endif()
  if(MAIN_HAS_FORTIFY_SOURCE_3 AND MAIN_EFFECT_FORTIFY_SOURCE_3)
    target_compile_options(
        main_flags INTERFACE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>"
    )
  endif()
endif()
# Precondition checks in the C++ library, in each runtime's own spelling:
# libc++ has named them three ways, and ignores the spellings of other
# versions without a word.
if(MAIN_RUNTIME STREQUAL "libc++")
  main_compiles(MAIN_LIBCXX_BEFORE_15 "#include <ciso646>\n#if _LIBCPP_VERSION >= 15000\n#error\n#endif\nint main() { return 0; }")
  main_compiles(MAIN_LIBCXX_BEFORE_18 "#include <ciso646>\n#if _LIBCPP_VERSION >= 18000\n#error\n#endif\nint main() { return 0; }")
  if(MAIN_LIBCXX_BEFORE_15)
    main_compile_flags(-D_LIBCPP_DEBUG=0 CHANGES indexes)
  elseif(MAIN_LIBCXX_BEFORE_18)
    main_compile_flags(-D_LIBCPP_ENABLE_ASSERTIONS=1 CHANGES indexes)
  else()
    main_compile_flags(-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_EXTENSIVE CHANGES indexes)
  endif()
else()
  main_compile_flags(-D_GLIBCXX_ASSERTIONS CHANGES indexes)
endif()
main_compile_flags(-fstack-protector-strong CHANGES passes_buffer)  # canaries in frames that hold arrays
main_compile_flags(-fstack-clash-protection CHANGES large_frame)    # probe each page of a large frame
# CET branch and return markers (x86).  main.o carries them, but many of the
# static C library's objects do not, so the linker leaves the program
# unmarked and the processor enforces nothing; the markers cost nothing and
# take effect once every object has them.
main_compile_flags(-fcf-protection=full CHANGES takes_address)
# Arm64's counterpart: return addresses signed (PAC), branch targets marked (BTI).
main_compile_flags(-mbranch-protection=standard CHANGES passes_buffer)
main_link_flags("LINKER:-z,relro")             # relocated data is made read-only ...
main_link_flags("LINKER:-z,now")               # ... all of it, at start-up (full RELRO)
main_link_flags("LINKER:-z,noexecstack")       # the stack is never executable

# The PE counterparts of the three above: the image may be loaded at a
# random address (its relocations kept), anywhere in the 64-bit address
# space, and its data and stack are never executable.  The ELF linkers know
# none of them and refuse each, so they drop out there, as the ELF ones do
# for PE.
main_link_flags("LINKER:--dynamicbase")
main_link_flags("LINKER:--high-entropy-va")
main_link_flags("LINKER:--nxcompat")
# A PE header holds the time of the link, unless told to hold 0, and two
# links of the same program would differ in it: the program that is packed
# would not be, byte for byte, the one that the suite ran.
main_link_flags("LINKER:--no-insert-timestamp")

# The flags of the build's configuration are the ones that main.o is
# compiled with, and the ones that decide which hooks the compiler puts in.
string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
set(flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ")
set(MAIN_SANITIZED OFF)
set(MAIN_ADDRESS_SANITIZED OFF)
set(MAIN_COVERED OFF)
if(flags MATCHES " -fsanitize=")
  set(MAIN_SANITIZED ON)
endif()
# -fsanitize= takes a list, and a later -fno-sanitize= may take one back.
string(REGEX MATCHALL " -f(no-)?sanitize=[^ ]+" sanitizers "${flags}")
foreach(sanitizer IN LISTS sanitizers)
  if(sanitizer MATCHES "^ -fsanitize=(.*,)?address(,|$)")
    set(MAIN_ADDRESS_SANITIZED ON)
  elseif(sanitizer MATCHES "^ -fno-sanitize=(.*,)?(address|all)(,|$)")
    set(MAIN_ADDRESS_SANITIZED OFF)
  endif()
endforeach()
if(flags MATCHES " (--coverage|-fprofile-arcs|-fprofile-instr-generate)")
  set(MAIN_COVERED ON)
endif()

# The one kind of build that may leave _FORTIFY_SOURCE out, and why: a
# sanitized one, whose runtime checks the same calls through interceptors
# that the checked calls would bypass.  Every other build is held to
# level 3 (MainFlags.Fortify), MAIN_FORTIFY or not; an unoptimised one
# shows no effect of it, and its row says so.
set(MAIN_FORTIFY_EXEMPT "")
if(MAIN_SANITIZED)
  set(MAIN_FORTIFY_EXEMPT "a sanitized build leaves _FORTIFY_SOURCE out, which its sanitizers' interceptors conflict with")
endif()
