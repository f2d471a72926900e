# facts: one record of what configure decided, for the suite, CI and the bench to read.
#
# Every module decides its own part; this one only writes the answers down,
# at generation, in three forms of one list: facts/facts.hpp for the suite
# (namespace facts), facts.sh for the shell scripts and facts.cmake for
# another build's configure that reads this one (target-programs.cmake),
# all in the build folder.  Whoever needs to know how this build came out
# reads them, instead of its own guess, a grep of the sources or the
# cache's internals.  Each fact is named once, below, with what it means.

set(main_facts_hpp "")
set(main_facts_sh "")
set(main_facts_cmake "")

# Records fact NAME of KIND (text, a whole number, flag for a yes-or-no answer,
# or define for one that the preprocessor must see, as FACTS_<NAME> 1 or 0,
# where a header is included only when it exists) with
# VALUE, which may hold generator expressions, and DOC, its meaning.
function(main_fact name kind value doc)
  string(CONCAT doc "${doc}" ${ARGN})
  set(hpp "${main_facts_hpp}")
  set(sh "${main_facts_sh}")
  set(cmake "${main_facts_cmake}")
  string(REPLACE "\n" "\n// " doc_hpp "${doc}")
  string(REPLACE "\n" "\n# " doc_sh "${doc}")
  if(kind STREQUAL "flag" OR kind STREQUAL "define")
    set(bit 0)
    set(truth false)
    set(switch OFF)
    if(value)
      set(bit 1)
      set(truth true)
      set(switch ON)
    endif()
    if(kind STREQUAL "flag")
      string(APPEND hpp "// ${doc_hpp}\ninline constexpr bool ${name} = ${truth};\n")
    else()
      string(TOUPPER "${name}" macro)
      string(APPEND hpp "// ${doc_hpp}\n#define FACTS_${macro} ${bit}\n")
    endif()
    string(APPEND sh "# ${doc_sh}\n${name}=${bit}\n")
    string(APPEND cmake "set(facts_${name} ${switch})\n")
  elseif(kind STREQUAL "number")
    string(APPEND hpp "// ${doc_hpp}\ninline constexpr long long ${name} = ${value};\n")
    string(APPEND sh "# ${doc_sh}\n${name}=${value}\n")
    string(APPEND cmake "set(facts_${name} ${value})\n")
  elseif(kind STREQUAL "text")
    # Quoted for each reader: a C++ string literal, a shell word in single
    # quotes and a CMake bracket argument.
    string(REPLACE "\\" "\\\\" in_hpp "${value}")
    string(REPLACE "\"" "\\\"" in_hpp "${in_hpp}")
    string(REPLACE "'" "'\\''" in_sh "${value}")
    string(APPEND hpp "// ${doc_hpp}\ninline constexpr const char *${name} = \"${in_hpp}\";\n")
    string(APPEND sh "# ${doc_sh}\n${name}='${in_sh}'\n")
    string(APPEND cmake "set(facts_${name} [==[${value}]==])\n")
  else()
    message(FATAL_ERROR "fact ${name}: kind '${kind}' is not text, number, flag or define")
  endif()
  set(main_facts_hpp "${hpp}" PARENT_SCOPE)
  set(main_facts_sh "${sh}" PARENT_SCOPE)
  set(main_facts_cmake "${cmake}" PARENT_SCOPE)
endfunction()

# The seed and reference programs exist only where they are asked for,
# and the loud library only in developer mode, where the suite is.
set(seed_program "")
set(reference_program "")
set(loud_library "")
set(loud_folder "")
if(MAIN_SEED_DOUBLE)
  set(seed_program "$<TARGET_FILE:main_seed>")
  set(reference_program "$<TARGET_FILE:main_reference>")
endif()
if(MAIN_DEVELOPER_MODE)
  set(loud_library "$<TARGET_FILE:main_loud>")
  set(loud_folder "$<TARGET_FILE_DIR:main_loud_libc>")
endif()
list(JOIN MAIN_EMULATOR " " emulator)
list(JOIN MAIN_EMULATOR_ENVIRONMENT " " emulator_environment)

main_fact(version text "${PROJECT_VERSION}" "the version of this release")
main_fact(release_time number "${MAIN_RELEASE_TIME}"
          "the time of this release, in seconds since the epoch: every time in its packages")
main_fact(release_date text "${MAIN_RELEASE_DAY}"
          "the same time's date, YYYY-MM-DD in UTC, as the manual page and the changelog show it")
main_fact(summary text "${MAIN_SUMMARY}" "the packages' one-line description")
main_fact(program text "$<TARGET_FILE:main>" "the linked main")
main_fact(seed_program text "${seed_program}" "main.o linked with the suite's clock double (MAIN_SEED_DOUBLE)")
main_fact(reference_program text "${reference_program}"
          "a correct program of main's flags and link, whose runs bound main's cost (MAIN_SEED_DOUBLE)")
main_fact(main_object text "$<TARGET_OBJECTS:main_object>" "main's own object file, main.o, as compiled for the program")
main_fact(loud_library text "${loud_library}" "a shared library that writes when loaded (developer mode)")
main_fact(loud_folder text "${loud_folder}" "a folder holding it as libc.so.6 (developer mode)")
main_fact(sanitized flag "${MAIN_SANITIZED}" "main.o is compiled with a sanitizer (-fsanitize=), whose hooks it then calls")
main_fact(address_sanitized flag "${MAIN_ADDRESS_SANITIZED}"
          "one of them is AddressSanitizer, whose shadow memory alone is terabytes of address space")
main_fact(covered flag "${MAIN_COVERED}" "main.o is compiled for coverage, whose hooks it then calls")
main_fact(image_format text "${MAIN_IMAGE_FORMAT}" "the format of the target's programs: elf, or pe for Windows")
file(RELATIVE_PATH image_reader "${PROJECT_BINARY_DIR}" "${MAIN_IMAGE_READER}")
main_fact(image_reader text "${image_reader}"
          "the reader of programs (tests/image/read.cpp), in this build folder, so that a copy of the folder keeps it")
main_fact(image_reader_emulated flag "${MAIN_IMAGE_READER_EMULATED}"
          "the reader is a program of the target, which the emulator runs (not so for Windows, whose is this machine's)")
main_fact(links_static flag "${MAIN_LINKS_STATIC}"
          "main needs no library beyond the system's: on ELF a static PIE (no loader, no shared object),\n"
          "on PE an image that imports from Windows' own DLLs only")
main_fact(imports text "${MAIN_IMPORTS}"
          "the libraries that the static link still names, as read-image read them from a probe linked as main is:\n"
          "Windows' own DLLs on PE, nothing on ELF, and nothing for a dynamic link")
main_fact(linker text "${MAIN_LINKER}" "the linker that links it, as it names itself: GNU ld, gold, lld, or unknown")
main_fact(packs_relocations flag "${MAIN_PACKS_RELOCATIONS}" "its relative relocations are packed (DT_RELR)")
main_fact(startup_layout flag "${MAIN_STARTUP_LAYOUT}"
          "its start-up code and data are laid out in the committed order (cmake/startup-layout.cmake)")
main_fact(startup_order text "${MAIN_STARTUP_ORDER_FILE}" "the start-up order that it is laid out in, or nothing")
main_fact(startup_orders text "${main_startup_orders}"
          "the committed start-up orders that configure chose among, separated by semicolons")
main_fact(runtime text "${MAIN_RUNTIME}" "the C++ runtime that it links, libc++ or libstdc++")
main_fact(clock_symbol text "${MAIN_CLOCK_SYMBOL}"
          "the C library's clock that main.o calls: time, or __time64 where a 32-bit target has a 64-bit time_t,\n"
          "or __imp__time64, the pointer through which a Windows program calls msvcrt's _time64")
list(JOIN MAIN_SYSTEM_DLLS " " system_dlls)
main_fact(system_dlls text "${system_dlls}"
          "Windows' own DLLs, which every Windows has, lower case; a trailing * stands for any rest of the name")
main_fact(emulator text "${emulator}"
          "the emulator and its options, one word after another, that start a program of the target, or nothing")
main_fact(emulator_environment text "${emulator_environment}"
          "NAME=VALUE words that every run of the emulator needs, whatever else its environment holds")
main_fact(wine_prefix text "${MAIN_WINE_PREFIX}" "the wine prefix that the emulator's runs share, or nothing")
main_fact(emulator_server text "${MAIN_EMULATOR_SERVER}"
          "the server that the emulator's runs share, wine's wineserver, which ends them; or nothing")
# gdb reads the seed where srand receives it, in the program itself; a
# program that an emulator runs is the emulator's to trace, so only a
# native build looks for it.
set(debugger "")
if(NOT emulator)
  find_program(MAIN_DEBUGGER gdb)
  if(MAIN_DEBUGGER)
    set(debugger "${MAIN_DEBUGGER}")
  endif()
endif()
main_fact(debugger text "${debugger}"
          "gdb, which the suite reads the seed with where the program's srand receives it; nothing under an emulator")
main_fact(valgrind_header define "${MAIN_VALGRIND_HEADER}"
          "the suite can ask whether it runs under valgrind: <valgrind/valgrind.h> and its RUNNING_ON_VALGRIND")
main_fact(debian_arch text "${MAIN_DEBIAN_ARCH}" "the target's Debian architecture; empty for Windows")
main_fact(family text "${MAIN_FAMILY}"
          "the target's instruction set, as its record (cmake/toolchains/<arch>.cmake) names it: x86, aarch64, arm, ...")
main_fact(float_abi text "${MAIN_FLOAT_ABI}"
          "how its calls pass floating point, soft (in core registers) or hard (in VFP registers), where the ABI has both;\n"
          "or nothing")
main_fact(processor text "${CMAKE_SYSTEM_PROCESSOR}"
          "the target's processor, as its toolchain names it (x86_64, i686, aarch64, arm, mips64, ...)")
main_fact(compiler text "${CMAKE_CXX_COMPILER}" "the C++ compiler that main is compiled with")
main_fact(objdump text "${CMAKE_OBJDUMP}"
          "the target's objdump, which the suite reads main.o's code with (the mingw-w64 one for COFF)")

message(STATUS "Facts: ${MAIN_IMAGE_FORMAT}, ${MAIN_LINKER}, static ${MAIN_LINKS_STATIC}, packed relocations ${MAIN_PACKS_RELOCATIONS}, "
               "${MAIN_RUNTIME}, clock ${MAIN_CLOCK_SYMBOL}, Debian ${MAIN_DEBIAN_ARCH}")

set(MAIN_FACTS_DIR "${PROJECT_BINARY_DIR}/facts")
set(header "what configure decided about this build; written by cmake/facts.cmake.")
file(GENERATE OUTPUT "${MAIN_FACTS_DIR}/facts.hpp"
     CONTENT "// facts: ${header}\n\n#pragma once\n\nnamespace facts {\n\n${main_facts_hpp}\n}  // namespace facts\n")
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/facts.sh"
     CONTENT "# facts: ${header}\n# shellcheck disable=SC2034\n${main_facts_sh}")
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/facts.cmake" CONTENT "# facts: ${header}\n${main_facts_cmake}")
add_library(main_facts INTERFACE)
target_include_directories(main_facts INTERFACE "${MAIN_FACTS_DIR}")
