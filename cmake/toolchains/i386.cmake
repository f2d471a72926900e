# i386: Debian's 32-bit x86 (g++-i686-linux-gnu); its programs run on an x86-64 kernel as they are.
#
# This file is the target's record (see debian-cross.cmake); with its
# allowlist, tests/confine/allowlist/i386.def, it is the whole target.
set(MAIN_DEBIAN_ARCH i386)
set(MAIN_TITLE "32-bit x86")
set(MAIN_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MAIN_FAMILY x86)
# Its programs run on this x86-64 kernel as they are, the suite's with the
# host's 32-bit C++ runtime.
set(MAIN_HOST_NEEDS /usr/lib32/libstdc++.so.6:lib32stdc++6)
# Read only where configure cannot run the programs itself, which it does
# on an x86-64 kernel: there link.cmake finds the defect by its effect.
# glibc 2.36's static start-up (Debian 12) copies a GLIBC_TUNABLES longer
# than what is left of its last data page into memory that it maps, with a
# system call of six arguments, which i386 makes through the thread
# pointer: there is none yet, so every static program faults on such a
# variable before main, where the dynamic loader parses it and goes on.
# glibc 2.41's (Debian 13) starts.  No start-up order was traced on i686.
set(MAIN_STATIC_START_UP_DEFECT
    "glibc 2.36's static start-up (Debian 12) faults before main on a GLIBC_TUNABLES longer than about 5 KB")
set(MAIN_LINK_DEBIAN_12 dynamic)
set(MAIN_LINK_DEBIAN_13 static packed_relocations)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
