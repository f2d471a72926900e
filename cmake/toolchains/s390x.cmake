# s390x: Debian's 64-bit IBM Z, big-endian (g++-s390x-linux-gnu), run under qemu-user.
set(MAIN_DEBIAN_ARCH s390x)
set(MAIN_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MAIN_QEMU qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
