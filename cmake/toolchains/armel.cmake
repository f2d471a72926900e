# armel: Debian's 32-bit soft-float arm (g++-arm-linux-gnueabi), run under qemu-user.
set(MAIN_DEBIAN_ARCH armel)
set(MAIN_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(MAIN_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
