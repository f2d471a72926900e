# windows: 64-bit Windows (Debian's g++-mingw-w64-x86-64), run under wine.
#
# Windows is no Debian architecture, so MAIN_DEBIAN_ARCH stays unset: no
# .deb is made for it, and its package is a .zip.
set(MAIN_TRIPLET x86_64-w64-mingw32)
set(MAIN_SYSTEM Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MAIN_FAMILY x86)
set(MAIN_WINE wine)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
