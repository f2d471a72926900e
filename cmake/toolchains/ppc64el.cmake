# ppc64el: Debian's 64-bit little-endian POWER (g++-powerpc64le-linux-gnu), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/ppc64el.def, it is the whole target.
set(MAIN_DEBIAN_ARCH ppc64el)
set(MAIN_TITLE "64-bit little-endian POWER")
set(MAIN_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(MAIN_QEMU qemu-ppc64le)
set(MAIN_FAMILY power)
# Its C library has no rcrt1.o, so no static PIE.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 dynamic)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
