# image-reader: the suite's reader of programs, as a program that configure, CI and the bench read programs with.
#
# Needs platform.cmake's MAIN_IMAGE_FORMAT, and the toolchain file's
# emulator where the target's programs need one.  Builds read-image in the
# build folder, from tests/image/read.cpp, which says what it prints; sets
# MAIN_IMAGE_READER_EMULATED when the emulator must run it; and defines
# main_read_image(VAR PROGRAM), which sets VAR to what it reads of PROGRAM,
# a program of the target, one line for each thing, with a newline before
# each so that a match can anchor a word at a line's start.
#
# The readers are the suite's (tests/image/), so that a fault in them fails
# the suite's own rows too.  The ELF reader reads the target's class and
# byte order as the target lays them out, so it is built for the target,
# and a build for another target runs it under that target's emulator, as
# it runs the suite.  The PE reader reads its format a byte at a time,
# whatever the host, and wine takes seconds to start each program and to
# end its server; so for a Windows target that wine runs it is built for
# this machine, by this machine's compiler, and run as it is.

include(probe-cache)

set(MAIN_IMAGE_READER_EMULATED OFF)
set(reader_link "")
if(MAIN_IMAGE_FORMAT STREQUAL "pe" AND CMAKE_CROSSCOMPILING)
  find_program(MAIN_BUILD_CXX NAMES c++ g++ clang++ REQUIRED DOC "This machine's C++ compiler, for read-image")
  set(MAIN_IMAGE_READER "${PROJECT_BINARY_DIR}/read-image")
else()
  set(MAIN_IMAGE_READER "${PROJECT_BINARY_DIR}/read-image${CMAKE_EXECUTABLE_SUFFIX}")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(MAIN_IMAGE_READER_EMULATED ON)
  endif()
  # A Windows program finds its DLLs beside it or on PATH, and the
  # reader would find the C++ runtime's in neither, so it is linked in.
  if(MAIN_IMAGE_FORMAT STREQUAL "pe")
    set(reader_link -static)
  endif()
endif()

# The reader is the same program for every folder of one toolchain, so the
# run's probe cache keeps it too (probe-cache.cmake), under a key that
# holds its sources, and configure's verdicts are its own, so a change to
# it configures again.
set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
set(sources "")
foreach(file IN ITEMS read.cpp elf.hpp pe.hpp file.hpp)
  file(SHA256 "${PROJECT_SOURCE_DIR}/tests/image/${file}" hash)
  list(APPEND sources "${file}=${hash}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/image/${file}")
endforeach()
set(build_compiler "")
if(MAIN_BUILD_CXX)
  file(REAL_PATH "${MAIN_BUILD_CXX}" build_compiler)
  file(TIMESTAMP "${build_compiler}" changed "%s" UTC)
  string(APPEND build_compiler "@${changed}")
endif()
main_probe_key(key reader read-image ${sources} ${reader_link} "${build_compiler}")
if(key AND EXISTS "${key}")
  file(COPY_FILE "${key}" "${MAIN_IMAGE_READER}")
  message(STATUS "The reader of programs: built before with this toolchain")
else()
  if(MAIN_BUILD_CXX)
    execute_process(
        COMMAND "${MAIN_BUILD_CXX}" -std=c++17 "-I${PROJECT_SOURCE_DIR}/tests"
                "${PROJECT_SOURCE_DIR}/tests/image/read.cpp" -o "${MAIN_IMAGE_READER}"
        RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said
    )
    set(built TRUE)
    if(failed)
      set(built FALSE)
    endif()
  else()
    try_compile(
        built
        SOURCES "${PROJECT_SOURCE_DIR}/tests/image/read.cpp"
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/tests"
        LINK_OPTIONS ${reader_link}
        CXX_STANDARD 17
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF
        COPY_FILE "${MAIN_IMAGE_READER}"
        NO_CACHE
        OUTPUT_VARIABLE said
    )
  endif()
  if(NOT built)
    message(FATAL_ERROR "the reader of programs, tests/image/read.cpp, does not build:\n${said}")
  endif()
  if(key)
    # Written aside and renamed, as probe-cache.cmake keeps an answer.
    string(RANDOM LENGTH 12 aside)
    file(COPY_FILE "${MAIN_IMAGE_READER}" "${key}.${aside}")
    file(RENAME "${key}.${aside}" "${key}")
  endif()
  message(STATUS "The reader of programs: built")
endif()
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)

function(main_read_image var program)
  set(run "")
  if(MAIN_IMAGE_READER_EMULATED)
    set(run ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  execute_process(
      COMMAND ${run} "${MAIN_IMAGE_READER}" "${program}" OUTPUT_VARIABLE read ERROR_VARIABLE error
      RESULT_VARIABLE failed
  )
  if(failed)
    message(FATAL_ERROR "read-image could not read ${program} (${failed}): ${error}")
  endif()
  set(${var} "\n${read}" PARENT_SCOPE)
endfunction()
