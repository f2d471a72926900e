# riscv64: Debian's 64-bit RISC-V (g++-riscv64-linux-gnu), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/riscv64.def, it is the whole target.
set(MAIN_DEBIAN_ARCH riscv64)
set(MAIN_TITLE "64-bit RISC-V")
set(MAIN_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(MAIN_QEMU qemu-riscv64)
set(MAIN_FAMILY riscv)
# Debian 12's C library has no rcrt1.o here, Debian 13's has; its linker
# cannot pack relocations, and no start-up order was traced on riscv64.
# GCC 12 and 14 take -fstack-clash-protection here, but it changes no code.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 static)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
