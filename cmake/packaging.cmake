# packaging: the .tar.gz and .deb that cpack makes of the installed tree.
#
# Both install under /usr.  lintian finds no error in the .deb, and one
# warning, which stays:
#   shared-library-lacks-prerequisites: a static PIE is of ELF type DYN, as
#     a shared library is, and needs no library, so lintian takes it for a
#     library that forgot its dependencies.  Nothing is missing: the static
#     link is the design (no loader, no library to find at start), although
#     Debian's policy prefers dynamic linking.

set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "The main developers")
set(CPACK_PACKAGE_CONTACT "${MAIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "seed the C library's generator from the clock and exit")
set(CPACK_PACKAGE_DESCRIPTION
    "main seeds the C library's pseudo-random generator with the low 32 bits\n"
    "of the current calendar time and exits with status 0.  It reads no\n"
    "argument, environment variable, file or standard input, and writes nothing."
)
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The target's architecture, which a cross build's toolchain file names;
# cpack would otherwise take the host's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MAIN_DEBIAN_ARCH}")
# A static program needs no other package; a dynamic one needs the packages
# of the libraries that it loads, which dpkg-shlibdeps works out.
if(NOT MAIN_LINKS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# A Windows build is packed as a .zip instead; its settings are apart.
include(packaging-windows)
include(CPack)
