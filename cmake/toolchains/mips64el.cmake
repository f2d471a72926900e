# mips64el: Debian's 64-bit little-endian MIPS, n64 ABI (g++-mips64el-linux-gnuabi64), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/mips64el.def, it is the whole target.
set(MAIN_DEBIAN_ARCH mips64el)
set(MAIN_TITLE "64-bit little-endian MIPS, n64 ABI")
set(MAIN_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(MAIN_QEMU qemu-mips64el)
set(MAIN_FAMILY mips)
# Its C library has no rcrt1.o, so no static PIE.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 dynamic)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
