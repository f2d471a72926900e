# runtime: the choice of the C++ runtime that main links, libc++ or libstdc++.
#
# Most of main's start-up is its C++ runtime's: a static libc++ links only
# the parts that the program uses and sets up the streams without
# libstdc++'s locale work, for well under two thirds of the instructions.
# auto takes it where the compiler can link a static PIE against it
# (clang++ with Debian's libc++-dev and libc++abi-dev), and libstdc++
# elsewhere: with g++, in a dynamic build, whose users would need libc++
# installed, and for the cross targets, whose toolchains have none.  An
# explicit libc++ is linked however the build links, or configure stops:
# it is never swapped for the other runtime.
#
# Sets MAIN_RUNTIME (the runtime chosen) and MAIN_RUNTIME_FLAGS (what the
# compiler and linker are given for it, every flag check included).

include(CheckCXXSourceCompiles)

# Sets VAR when SOURCE compiles and links with FLAGS (the driver's) and
# LINK_FLAGS.  A failure is not kept in the cache, so that a machine that
# gains the missing packages is asked again on its next configure instead
# of keeping the slower runtime until a fresh one.
function(main_runtime_probe var source flags link_flags)
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_flags})
  check_cxx_source_compiles("${source}" "${var}")
  if(NOT ${var})
    unset(${var} CACHE)
  endif()
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

set(MAIN_RUNTIME_FLAGS "")
set(MAIN_RUNTIME libstdc++)
if(MAIN_CXX_RUNTIME STREQUAL "libstdc++")
  set(why "as asked")
elseif(MAIN_CXX_RUNTIME STREQUAL "auto" AND NOT MAIN_STATIC)
  set(why "a dynamic build keeps the system's runtime")
elseif(MAIN_CXX_RUNTIME STREQUAL "auto" AND CMAKE_CROSSCOMPILING)
  set(why "the cross toolchains have no libc++")
else()
  set(link -stdlib=libc++ LINKER:--fatal-warnings)
  set(wanted "libc++")
  if(MAIN_STATIC)
    list(APPEND link -static-pie)
    set(wanted "a static PIE against libc++")
  endif()
  main_runtime_probe(
      MAIN_HAS_LIBCXX "#include <iostream>\nnamespace { const std::ios_base::Init streams; }\nint main() { return 0; }"
      "-stdlib=libc++" "${link}"
  )
  if(MAIN_HAS_LIBCXX)
    set(MAIN_RUNTIME libc++)
    set(why "linked statically")
    if(NOT MAIN_STATIC)
      set(why "as asked, linked dynamically")
    endif()
    set(MAIN_RUNTIME_FLAGS -stdlib=libc++)
  else()
    # Whether the compiler takes the runtime at all tells a compiler that
    # cannot (g++) from a machine without the runtime's packages.
    main_runtime_probe(MAIN_TAKES_STDLIB_FLAG "int main() { return 0; }" "-stdlib=libc++ -Werror" "")
    if(MAIN_TAKES_STDLIB_FLAG)
      set(why "${CMAKE_CXX_COMPILER} cannot link ${wanted}: Debian's libc++-dev and libc++abi-dev are missing")
    else()
      set(why "${CMAKE_CXX_COMPILER} does not take -stdlib=libc++ (clang++ does)")
    endif()
    if(MAIN_CXX_RUNTIME STREQUAL "libc++")
      message(FATAL_ERROR "MAIN_CXX_RUNTIME is libc++, but ${why}")
    endif()
  endif()
endif()
message(STATUS "C++ runtime: ${MAIN_RUNTIME} (${why})")
