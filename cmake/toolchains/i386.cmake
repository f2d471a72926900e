# i386: Debian's 32-bit x86 (g++-i686-linux-gnu); its programs run on an x86-64 kernel as they are.
set(MAIN_DEBIAN_ARCH i386)
set(MAIN_TARGET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
