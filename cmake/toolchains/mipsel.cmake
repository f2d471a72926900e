# mipsel: Debian's 32-bit little-endian MIPS, o32 ABI (g++-mipsel-linux-gnu), run under qemu-user.
set(MAIN_DEBIAN_ARCH mipsel)
set(MAIN_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(MAIN_QEMU qemu-mipsel)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
