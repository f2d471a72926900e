# mips64el: Debian's 64-bit little-endian MIPS, n64 ABI (g++-mips64el-linux-gnuabi64), run under qemu-user.
set(MAIN_DEBIAN_ARCH mips64el)
set(MAIN_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(MAIN_QEMU qemu-mips64el)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
