# ppc64el: Debian's 64-bit little-endian POWER (g++-powerpc64le-linux-gnu), run under qemu-user.
set(MAIN_DEBIAN_ARCH ppc64el)
set(MAIN_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(MAIN_QEMU qemu-ppc64le)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
