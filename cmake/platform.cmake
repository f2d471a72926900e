# platform: what the target is: the format of its programs and its Debian architecture.
#
# Sets MAIN_IMAGE_FORMAT (elf, or pe for Windows) and, for a native build,
# MAIN_DEBIAN_ARCH, which a cross build's toolchain file sets instead.

# CMake tells an ELF toolchain by the program that it identified the
# compiler with, and a Windows one by its system; this project builds for
# no third kind.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  set(MAIN_IMAGE_FORMAT elf)
elseif(WIN32)
  set(MAIN_IMAGE_FORMAT pe)
else()
  message(FATAL_ERROR "this target's programs are neither ELF nor Windows ones: "
                      "'${CMAKE_SYSTEM_NAME}', '${CMAKE_EXECUTABLE_FORMAT}'")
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
