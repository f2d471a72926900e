# facts: one record of what configure decided, for the suite, CI and the bench to read.
#
# Written once, at generation, in two forms with the same names: facts.hpp
# for the suite (namespace facts) and facts.sh for the shell scripts, both
# in the build folder.  Whoever needs to know how this build came out reads
# them, instead of its own guess or the cache's internals.
#   program            the linked main
#   seed_program       main.o linked with the suite's clock double (MAIN_SEED_DOUBLE)
#   main_object        main's own object file, main.o, as compiled for the program
#   loud_library       a shared library that writes when loaded (developer mode)
#   loud_folder        a folder holding it as libc.so.6 (developer mode)
#   sanitized          main.o is compiled with a sanitizer (-fsanitize=), whose
#                      hooks it then calls
#   covered            main.o is compiled for coverage, whose hooks it then calls
#   image_format       the format of the target's programs: elf, or pe for Windows
#   links_static       main needs no library beyond the system's: on ELF a
#                      static PIE (no loader, no shared object), on PE an
#                      image that imports from Windows' own DLLs only
#   packs_relocations  its relative relocations are packed (DT_RELR)
#   startup_layout     its start-up code and data are laid out in the
#                      committed order (cmake/startup-layout.cmake)
#   runtime            the C++ runtime that it links, libc++ or libstdc++
#   clock_symbol       the C library's clock that main.o calls: time, or
#                      __time64 where a 32-bit target has a 64-bit time_t,
#                      or __imp__time64, the pointer through which a
#                      Windows program calls msvcrt's _time64
#   emulator           the emulator and its options, one word after another,
#                      that start a program of the target, or nothing
#   emulator_environment  NAME=VALUE words that every run of the emulator
#                      needs, whatever else its environment holds
#   emulator_server    the server that the emulator's runs share, wine's
#                      wineserver, which ends them; or nothing
#   debian_arch        the target's Debian architecture; empty for Windows
#   objdump            the target's objdump, which the suite reads main.o's
#                      code with (the mingw-w64 one for COFF)
#   release_time       the release's time, MAIN_RELEASE_TIME, in seconds
#                      since the epoch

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

# The object's format, as objdump names it (elf64-x86-64, and pe-x86-64 or
# llvm-objdump's coff-x86-64), is
# the format of the programs linked from such objects.
execute_process(
    COMMAND "${CMAKE_OBJDUMP}" -f "${PROJECT_BINARY_DIR}/clock-probe.a"
    OUTPUT_VARIABLE described COMMAND_ERROR_IS_FATAL ANY
)
if(described MATCHES "file format elf")
  set(MAIN_IMAGE_FORMAT elf)
elseif(described MATCHES "file format (pe|coff)")
  set(MAIN_IMAGE_FORMAT pe)
else()
  message(FATAL_ERROR "cannot tell the format of this target's programs from objdump's '${described}'")
endif()

if(NOT CMAKE_CROSSCOMPILING AND NOT DEFINED MAIN_DEBIAN_ARCH)
  # A native build's architecture is the host's, as dpkg names it.
  find_program(MAIN_DPKG dpkg)
  if(MAIN_DPKG)
    execute_process(
        COMMAND "${MAIN_DPKG}" --print-architecture
        OUTPUT_VARIABLE MAIN_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY
    )
  endif()
endif()

# The emulator's environment is a fact of its own, so that the suite can
# carry it into a run whose environment the row sets.
set(emulator_words ${CMAKE_CROSSCOMPILING_EMULATOR})
if(MAIN_EMULATOR_ENVIRONMENT)
  list(REMOVE_ITEM emulator_words "${MAIN_ENV_PATH}" ${MAIN_EMULATOR_ENVIRONMENT})
endif()
list(JOIN emulator_words " " emulator)
list(JOIN MAIN_EMULATOR_ENVIRONMENT " " emulator_environment)
# Older wine packages of Debian put the server on PATH too; newer ones
# only beside wine's loader, in the host's library folder, where wine
# itself looks for it.
set(emulator_server "")
if(MAIN_WINE)
  find_program(MAIN_WINESERVER wineserver PATHS "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/wine" REQUIRED)
  set(emulator_server "${MAIN_WINESERVER}")
endif()
# The flags of the build's configuration are the ones that main.o is
# compiled with, and the ones that decide which hooks the compiler puts in.
string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
set(MAIN_SANITIZED OFF)
set(MAIN_COVERED OFF)
if(flags MATCHES "(^| )-fsanitize=")
  set(MAIN_SANITIZED ON)
endif()
if(flags MATCHES "(^| )(--coverage|-fprofile-arcs|-fprofile-instr-generate)")
  set(MAIN_COVERED ON)
endif()

# Each yes-or-no fact as C++ spells it and as the shell scripts test it.
foreach(fact IN ITEMS MAIN_LINKS_STATIC MAIN_PACKS_RELOCATIONS MAIN_STARTUP_LAYOUT MAIN_SANITIZED MAIN_COVERED)
  if(${fact})
    set(${fact}_CXX true)
    set(${fact}_01 1)
  else()
    set(${fact}_CXX false)
    set(${fact}_01 0)
  endif()
endforeach()
message(STATUS "Facts: ${MAIN_IMAGE_FORMAT}, static ${MAIN_LINKS_STATIC_01}, packed relocations ${MAIN_PACKS_RELOCATIONS_01}, "
               "${MAIN_RUNTIME}, clock ${MAIN_CLOCK_SYMBOL}, Debian ${MAIN_DEBIAN_ARCH}")


# The seed program exists only where it is asked for, and the loud
# library only in developer mode, where the suite is.
set(seed_program "")
set(loud_library "")
set(loud_folder "")
if(MAIN_SEED_DOUBLE)
  set(seed_program "$<TARGET_FILE:main_seed>")
endif()
if(MAIN_DEVELOPER_MODE)
  set(loud_library "$<TARGET_FILE:main_loud>")
  set(loud_folder "$<TARGET_FILE_DIR:main_loud_libc>")
endif()

set(MAIN_FACTS_DIR "${PROJECT_BINARY_DIR}/facts")
file(
    GENERATE OUTPUT "${MAIN_FACTS_DIR}/facts.hpp"
    CONTENT "// facts: what configure decided about this build; written by cmake/facts.cmake.

#pragma once

namespace facts {

inline constexpr const char *program = \"$<TARGET_FILE:main>\";
inline constexpr const char *seed_program = \"${seed_program}\";
inline constexpr const char *main_object = \"$<TARGET_OBJECTS:main_object>\";
inline constexpr const char *loud_library = \"${loud_library}\";
inline constexpr const char *loud_folder = \"${loud_folder}\";
inline constexpr bool sanitized = ${MAIN_SANITIZED_CXX};
inline constexpr bool covered = ${MAIN_COVERED_CXX};
inline constexpr const char *image_format = \"${MAIN_IMAGE_FORMAT}\";
inline constexpr bool links_static = ${MAIN_LINKS_STATIC_CXX};
inline constexpr bool packs_relocations = ${MAIN_PACKS_RELOCATIONS_CXX};
inline constexpr bool startup_layout = ${MAIN_STARTUP_LAYOUT_CXX};
inline constexpr const char *runtime = \"${MAIN_RUNTIME}\";
inline constexpr const char *clock_symbol = \"${MAIN_CLOCK_SYMBOL}\";
inline constexpr const char *emulator = \"${emulator}\";
inline constexpr const char *emulator_environment = \"${emulator_environment}\";
inline constexpr const char *emulator_server = \"${emulator_server}\";
inline constexpr const char *debian_arch = \"${MAIN_DEBIAN_ARCH}\";
inline constexpr const char *objdump = \"${CMAKE_OBJDUMP}\";
inline constexpr long long release_time = ${MAIN_RELEASE_TIME};

}  // namespace facts
"
)
file(
    GENERATE OUTPUT "${PROJECT_BINARY_DIR}/facts.sh"
    CONTENT "# facts: what configure decided about this build; written by cmake/facts.cmake.
# shellcheck disable=SC2034
program='$<TARGET_FILE:main>'
seed_program='${seed_program}'
main_object='$<TARGET_OBJECTS:main_object>'
loud_library='${loud_library}'
loud_folder='${loud_folder}'
sanitized=${MAIN_SANITIZED_01}
covered=${MAIN_COVERED_01}
image_format=${MAIN_IMAGE_FORMAT}
links_static=${MAIN_LINKS_STATIC_01}
packs_relocations=${MAIN_PACKS_RELOCATIONS_01}
startup_layout=${MAIN_STARTUP_LAYOUT_01}
runtime='${MAIN_RUNTIME}'
clock_symbol='${MAIN_CLOCK_SYMBOL}'
emulator='${emulator}'
emulator_environment='${emulator_environment}'
emulator_server='${emulator_server}'
debian_arch='${MAIN_DEBIAN_ARCH}'
objdump='${CMAKE_OBJDUMP}'
release_time=${MAIN_RELEASE_TIME}
"
)
add_library(main_facts INTERFACE)
target_include_directories(main_facts INTERFACE "${MAIN_FACTS_DIR}")
