# image-reader: the suite's reader of programs, built for the target, that configure and CI read programs with.
#
# Needs platform.cmake's MAIN_IMAGE_FORMAT, and the toolchain file's
# emulator where the target's programs need one.  Builds read-image in the
# build folder, from tests/image/read.cpp, which says what it prints, and
# defines main_read_image(VAR PROGRAM), which sets VAR to what it reads of
# PROGRAM, a program of the target, one line for each thing, with a
# newline before each so that a match can anchor a word at a line's start.
#
# The readers are the suite's (tests/image/), so that a fault in them fails
# the suite's own rows too, and they are built for the target because they
# read its programs as the target lays them out; a build for another
# target runs its reader under that target's emulator, as it runs the suite.

set(MAIN_IMAGE_READER "${PROJECT_BINARY_DIR}/read-image${CMAKE_EXECUTABLE_SUFFIX}")
# A Windows program finds its DLLs beside it or on PATH, and the reader
# would find the C++ runtime's in neither, so it is linked in.
set(reader_link "")
if(MAIN_IMAGE_FORMAT STREQUAL "pe")
  set(reader_link -static)
endif()
# The reader is the same program for every folder of one toolchain, so the
# run's probe cache keeps it too (probe-cache.cmake), under a key that
# holds its sources.
include(probe-cache)
set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
# Configure's verdicts are the reader's, so a change to it configures again.
set(sources "")
foreach(file IN ITEMS read.cpp elf.hpp pe.hpp file.hpp)
  file(SHA256 "${PROJECT_SOURCE_DIR}/tests/image/${file}" hash)
  list(APPEND sources "${file}=${hash}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/image/${file}")
endforeach()
main_probe_key(key reader read-image ${sources} ${reader_link})
if(key AND EXISTS "${key}")
  file(COPY_FILE "${key}" "${MAIN_IMAGE_READER}")
  message(STATUS "The reader of programs: built before with this toolchain")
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
  if(NOT built)
    message(FATAL_ERROR "the reader of programs, tests/image/read.cpp, does not build for this target:\n${said}")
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
  if(MAIN_WINE_PREFIX)
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wine-prefix.cmake")
    set(defines "-DPREFIX=${MAIN_WINE_PREFIX}" "-DWINE=${MAIN_WINE_PATH}" "-DWINESERVER=${MAIN_EMULATOR_SERVER}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DACTION=make ${defines} -P "${script}" OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(
      COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${MAIN_IMAGE_READER}" "${program}"
      OUTPUT_VARIABLE read ERROR_VARIABLE error RESULT_VARIABLE failed
  )
  if(MAIN_WINE_PREFIX)
    # The server that the run started would outlive configure by minutes.
    execute_process(COMMAND "${CMAKE_COMMAND}" -DACTION=end ${defines} -P "${script}" OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(failed)
    message(FATAL_ERROR "read-image could not read ${program} (${failed}): ${error}")
  endif()
  set(${var} "\n${read}" PARENT_SCOPE)
endfunction()
