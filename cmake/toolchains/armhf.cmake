# armhf: Debian's 32-bit hard-float arm (g++-arm-linux-gnueabihf), run under qemu-user.
set(MAIN_DEBIAN_ARCH armhf)
set(MAIN_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MAIN_QEMU qemu-arm)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
