# platform: what the target is: the format of its programs and its Debian architecture.
#
# Needs runtime.cmake's clock probe, an object compiled for the target.
# Sets MAIN_IMAGE_FORMAT (elf, or pe for Windows) and, for a native build,
# MAIN_DEBIAN_ARCH, which a cross build's toolchain file sets instead.

# The object's format, as objdump names it (elf64-x86-64, and pe-x86-64 or
# llvm-objdump's coff-x86-64), is the format of the programs linked from
# such objects.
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
