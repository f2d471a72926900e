# runtime: what main's code calls: its C++ runtime, and the C library's clock with its time_t.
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
# compiler and linker are given for it, every flag check included), and
# MAIN_CLOCK_SYMBOL, the clock that main.o calls.

include(probe-cache)

# Sets VAR when SOURCE compiles and links with FLAGS (the driver's) and
# LINK_FLAGS.  A failure is not kept in the cache, so that a machine that
# gains the missing packages is asked again on its next configure instead
# of keeping the slower runtime until a fresh one.  For the same reason
# the answer is not shared with other folders (probe-cache.cmake): it is
# about which packages are installed, which the toolchain does not tell,
# and check_libcxx_missing takes them away in the middle of a run.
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
    # Whether the compiler takes the flag at all tells a compiler that
    # cannot (g++) from a machine without the runtime's packages.  Only a
    # compile can ask it: the runtime's headers and libraries are what may
    # be missing, so the probe includes nothing and links nothing.
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    main_runtime_probe(MAIN_TAKES_STDLIB_FLAG "int probe() { return 0; }" "-stdlib=libc++ -Werror" "")
    unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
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

# A 32-bit time_t ends in January 2038, after which the clock can only
# fail, and every run would seed the same value.  The C library offers a
# 64-bit time_t on 32-bit targets when asked, and requires 64-bit file
# offsets with it; 64-bit targets have both already.  It changes the type,
# so every unit linked together, the test doubles among them, takes it.
set(CMAKE_REQUIRED_FLAGS "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 ${MAIN_RUNTIME_FLAGS} -Werror")
main_source_compiles(
    "#include <ctime>\nstatic_assert(sizeof(std::time_t) >= 8, \"\");\nint main() { return 0; }" MAIN_HAS_64_BIT_TIME
)
unset(CMAKE_REQUIRED_FLAGS)
if(MAIN_HAS_64_BIT_TIME)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# The clock that main.o calls is seen in the undefined symbols of an object
# compiled as main.cpp is: the C library's headers may send time elsewhere.
get_property(definitions DIRECTORY PROPERTY COMPILE_DEFINITIONS)
list(TRANSFORM definitions PREPEND "-D")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
try_compile(
    MAIN_CLOCK_PROBE
    SOURCE_FROM_CONTENT clock.cpp "#include <ctime>\nstd::time_t probe() { return std::time(nullptr); }\n"
    COMPILE_DEFINITIONS ${definitions} ${MAIN_RUNTIME_FLAGS}
    COPY_FILE "${PROJECT_BINARY_DIR}/clock-probe.a"
    NO_CACHE
)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
set(clocks "")
if(MAIN_CLOCK_PROBE)
  execute_process(
      COMMAND "${CMAKE_NM}" -u "${PROJECT_BINARY_DIR}/clock-probe.a"
      OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY
  )
  string(REGEX MATCHALL "[A-Za-z_0-9]*time[A-Za-z_0-9]*" clocks "${undefined}")
endif()
list(LENGTH clocks count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cannot tell which clock main.o calls: the probe's clock symbols are '${clocks}'")
endif()
set(MAIN_CLOCK_SYMBOL "${clocks}")
