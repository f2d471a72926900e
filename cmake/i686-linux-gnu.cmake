# i686-linux-gnu: Debian's i386 (g++-i686-linux-gnu); its programs run on an x86-64 kernel as they are.
set(MAIN_TARGET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
