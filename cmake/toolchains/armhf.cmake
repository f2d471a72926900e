# armhf: Debian's 32-bit hard-float arm (g++-arm-linux-gnueabihf), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/armhf.def, it is the whole target.
set(MAIN_DEBIAN_ARCH armhf)
set(MAIN_TITLE "32-bit hard-float arm")
set(MAIN_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MAIN_QEMU qemu-arm)
set(MAIN_FAMILY arm)
set(MAIN_FLOAT_ABI hard)
# Its C library has no rcrt1.o, so no static PIE.  Its calls pass floating
# point in VFP registers, as its hard-float ABI does.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 dynamic)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
