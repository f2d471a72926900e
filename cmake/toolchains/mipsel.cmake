# mipsel: Debian's 32-bit little-endian MIPS, o32 ABI (g++-mipsel-linux-gnu), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/mipsel.def, it is the whole target.
set(MAIN_DEBIAN_ARCH mipsel)
set(MAIN_TITLE "32-bit little-endian MIPS, o32 ABI")
set(MAIN_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(MAIN_QEMU qemu-mipsel)
set(MAIN_FAMILY mips)
# Its C library has no rcrt1.o, so no static PIE.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 dynamic)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
