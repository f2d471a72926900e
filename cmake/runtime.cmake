# runtime: the choice of the C++ runtime that main links, libc++ or libstdc++.
#
# Most of main's start-up is its C++ runtime's: a static libc++ links only
# the parts that the program uses and sets up the streams without
# libstdc++'s locale work, for well under two thirds of the instructions.
# auto takes it where the compiler can link a static PIE against it
# (clang++ with Debian's libc++-dev and libc++abi-dev), and libstdc++
# elsewhere: with g++, in a dynamic build, whose users would need libc++
# installed, and for the cross targets, whose toolchains have none.
#
# Sets MAIN_RUNTIME (the runtime chosen) and MAIN_RUNTIME_FLAGS (what the
# compiler and linker are given for it, every flag check included).

include(CheckCXXSourceCompiles)

set(MAIN_RUNTIME_FLAGS "")
set(MAIN_RUNTIME libstdc++)
if(MAIN_CXX_RUNTIME STREQUAL "libstdc++")
  set(why "as asked")
elseif(NOT MAIN_STATIC)
  set(why "a dynamic build keeps the system's runtime")
elseif(CMAKE_CROSSCOMPILING AND MAIN_CXX_RUNTIME STREQUAL "auto")
  set(why "the cross toolchains have no libc++")
else()
  set(CMAKE_REQUIRED_FLAGS "-stdlib=libc++")
  set(CMAKE_REQUIRED_LINK_OPTIONS -stdlib=libc++ -static-pie LINKER:--fatal-warnings)
  check_cxx_source_compiles(
      "#include <iostream>\nnamespace { const std::ios_base::Init streams; }\nint main() { return 0; }"
      MAIN_HAS_STATIC_LIBCXX
  )
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(MAIN_HAS_STATIC_LIBCXX)
    set(MAIN_RUNTIME libc++)
    set(why "linked statically")
    set(MAIN_RUNTIME_FLAGS -stdlib=libc++)
  elseif(MAIN_CXX_RUNTIME STREQUAL "libc++")
    message(FATAL_ERROR "MAIN_CXX_RUNTIME is libc++, but ${CMAKE_CXX_COMPILER} cannot link a static PIE "
                        "against it (clang++ with Debian's libc++-dev and libc++abi-dev can)")
  else()
    set(why "this compiler cannot link a static PIE against libc++")
  endif()
endif()
message(STATUS "C++ runtime: ${MAIN_RUNTIME} (${why})")
