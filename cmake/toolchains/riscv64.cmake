# riscv64: Debian's 64-bit RISC-V (g++-riscv64-linux-gnu), run under qemu-user.
set(MAIN_DEBIAN_ARCH riscv64)
set(MAIN_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(MAIN_QEMU qemu-riscv64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
