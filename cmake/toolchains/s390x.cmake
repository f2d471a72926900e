# s390x: Debian's 64-bit IBM Z, big-endian (g++-s390x-linux-gnu), run under qemu-user.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/s390x.def, it is the whole target.
set(MAIN_DEBIAN_ARCH s390x)
set(MAIN_TITLE "64-bit IBM Z, big-endian")
set(MAIN_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MAIN_QEMU qemu-s390x)
set(MAIN_FAMILY s390)
# Debian 12's C library has no rcrt1.o here, Debian 13's has; its linker
# cannot pack relocations, and no start-up order was traced on s390x.
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 static)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
