# debian-cross: the part shared by the toolchain files for Debian's cross compilers.
#
# The including file holds only facts: MAIN_DEBIAN_ARCH (the target's name
# in Debian, as in its packages), MAIN_TARGET (the GNU triplet, as in the
# compilers' names), CMAKE_SYSTEM_PROCESSOR, and MAIN_QEMU when the host
# cannot run the target's programs itself.  Everything done with them is
# here, so that a new target is one small file.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER "${MAIN_TARGET}-gcc")
set(CMAKE_CXX_COMPILER "${MAIN_TARGET}-g++")

# Debian puts each target's libraries and headers under /usr/<triplet>;
# libraries and packages are looked for there only, programs on the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${MAIN_TARGET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without binfmt_misc the kernel cannot hand a foreign program to qemu, so
# every run names the emulator, and the emulator is told where the target's
# loader and libraries are.
if(MAIN_QEMU)
  find_program(MAIN_QEMU_PATH "${MAIN_QEMU}" REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MAIN_QEMU_PATH};-L;/usr/${MAIN_TARGET}")
endif()
