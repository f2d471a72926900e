# arm64: Debian's 64-bit arm (g++-aarch64-linux-gnu), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/arm64.def, it is the whole target.
set(MAIN_DEBIAN_ARCH arm64)
set(MAIN_TITLE "64-bit arm")
set(MAIN_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MAIN_QEMU qemu-aarch64)
set(MAIN_FAMILY aarch64)
# Its linker packs relative relocations from Debian 13's binutils on; no
# start-up order was traced on aarch64.
set(MAIN_LINK_DEBIAN_12 static)
set(MAIN_LINK_DEBIAN_13 static packed_relocations)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
