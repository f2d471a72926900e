# arm64: Debian's 64-bit arm (g++-aarch64-linux-gnu), run under qemu-user.
set(MAIN_DEBIAN_ARCH arm64)
set(MAIN_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MAIN_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
