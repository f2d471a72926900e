# target-record: the target's record, its toolchain file, for a native build too.
#
# Needs platform.cmake's MAIN_DEBIAN_ARCH.  A cross build has read its
# record as its toolchain file; a native build reads the record of its
# Debian architecture here, for the facts of the target alone (its
# compilers are the presets' own), so that the machine's own target is
# described as every other is.  Sets MAIN_FAMILY and MAIN_FLOAT_ABI.

if(NOT CMAKE_CROSSCOMPILING AND MAIN_DEBIAN_ARCH)
  set(record "${PROJECT_SOURCE_DIR}/cmake/toolchains/${MAIN_DEBIAN_ARCH}.cmake")
  if(EXISTS "${record}")
    # In a function, so that the record's other settings stay there.
    function(main_read_record file)
      set(MAIN_RECORD_ONLY ON)
      include("${file}")
      set(MAIN_FAMILY "${MAIN_FAMILY}" PARENT_SCOPE)
      set(MAIN_FLOAT_ABI "${MAIN_FLOAT_ABI}" PARENT_SCOPE)
      set(MAIN_RECORD_ARCH "${MAIN_DEBIAN_ARCH}" PARENT_SCOPE)
    endfunction()
    main_read_record("${record}")
    if(NOT MAIN_RECORD_ARCH STREQUAL MAIN_DEBIAN_ARCH)
      message(FATAL_ERROR "${record} is the record of '${MAIN_RECORD_ARCH}', not of '${MAIN_DEBIAN_ARCH}'")
    endif()
  else()
    message(STATUS "No record of the Debian architecture '${MAIN_DEBIAN_ARCH}' in cmake/toolchains")
  endif()
endif()
if(MAIN_DEVELOPER_MODE AND NOT MAIN_FAMILY)
  # The suite's table of instructions is chosen by the family.
  message(FATAL_ERROR "the target's record names no instruction family (MAIN_FAMILY)")
endif()
