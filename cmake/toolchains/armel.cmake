# armel: Debian's 32-bit soft-float arm (g++-arm-linux-gnueabi), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/armel.def, it is the whole target.
set(MAIN_DEBIAN_ARCH armel)
set(MAIN_TITLE "32-bit soft-float arm")
set(MAIN_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(MAIN_QEMU qemu-arm)
set(MAIN_FAMILY arm)
set(MAIN_FLOAT_ABI soft)
# Its C library has no rcrt1.o, so no static PIE.  Its calls pass floating
# point in core registers, as its soft-float ABI does, or its programs
# would not run there.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 dynamic)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
