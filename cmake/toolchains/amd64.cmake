# amd64: Debian's 64-bit x86 (g++-x86-64-linux-gnu), the machine's own, which the native presets build.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/amd64.def, it is the whole target.
# CI builds on amd64, so the target has no cross presets: its programs are
# those of the test and test-gcc presets, whose configure reads this file
# for its facts alone (target-record.cmake).  It is still a toolchain
# file, for a cross build from another machine.
set(MAIN_DEBIAN_ARCH amd64)
set(MAIN_TITLE "64-bit x86")
set(MAIN_TRIPLET x86_64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MAIN_FAMILY x86)
set(MAIN_NATIVE_ONLY ON)
set(MAIN_LINK_DEBIAN_12 static packed_relocations startup_layout)
set(MAIN_LINK_DEBIAN_13 static packed_relocations startup_layout)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
