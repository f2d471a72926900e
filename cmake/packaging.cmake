# packaging: the packages that cpack makes: a .tar.gz and a .deb of the installed tree, or a Windows .zip.
#
# The .tar.gz and the .deb install under /usr; the .zip is main.exe beside
# its README and copyright file.  All are reproducible: built again from
# the same tree, in another folder or file system, by another user, under
# another umask, time zone or locale, or later, they are the same bytes.  cpack 3.25 gets part of the way by
# itself and cmake/cpack-finish.cmake does the rest; what each part takes
# is said where it is set.

set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "The main developers")
set(CPACK_PACKAGE_CONTACT "${MAIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${MAIN_SUMMARY}")
# One string: set() given several joins them as a list, and the semicolons
# between them would start the description's lines.
set(CPACK_PACKAGE_DESCRIPTION "main seeds the C library's pseudo-random generator with the low 32 bits
of the current calendar time and exits with status 0.  It reads no
argument, environment variable, file or standard input, and writes nothing.")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's tarball names its architecture, as the .deb does; the
# host's keeps the plain name.  (cpack 3.25 takes CPACK_ARCHIVE_FILE_NAME
# only for a package per component, so the name is set for all packages;
# the .deb keeps Debian's own name, DEB-DEFAULT.)
if(CMAKE_CROSSCOMPILING AND MAIN_DEBIAN_ARCH)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-Linux-${MAIN_DEBIAN_ARCH}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The target's architecture, which a cross build's toolchain file names;
# cpack would otherwise take the host's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MAIN_DEBIAN_ARCH}")

# Every time in the packages is the release's, MAIN_RELEASE_TIME, which the
# changelog shows too.  cpack takes SOURCE_DATE_EPOCH from its environment
# (the .deb's member times and its ar headers, the .tar.gz's member times,
# and both gzip headers, which it then leaves without a time); a
# packager's own SOURCE_DATE_EPOCH wins.

# ---- What cpack cannot do by itself ----

# Read by cpack before it makes each package: the release's time, unless
# the packager gave one.
configure_file(cmake/cpack-project.cmake.in cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack-project.cmake")
# Run on each package that cpack has written; these reach it from here.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/cpack-finish.cmake")
# What the link carries is known only once main is linked
# (cmake/linked-parts.cmake), so these are the files that say it.
set(CPACK_MAIN_BUILT_USING_FILE "${PROJECT_BINARY_DIR}/built-using")
set(CPACK_MAIN_STANDALONE_COPYRIGHT "${PROJECT_BINARY_DIR}/copyright-standalone")
set(CPACK_MAIN_LINKS_STATIC "${MAIN_LINKS_STATIC}")
set(CPACK_MAIN_LIBRARY_DIRS "")
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps looks for the target's libraries where Debian's cross
  # library packages put them.
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND CPACK_MAIN_LIBRARY_DIRS "${root}/lib")
  endforeach()
endif()

# ---- Windows ----
#
# Windows has no /usr, no manual pages and no package manager that reads a
# changelog, so its package is a folder's worth of files, side by side,
# under the copyright file that carries every licence's text.  They are a
# component of their own, left out of a plain install (which keeps the
# layout of install-rules.cmake), and the only one that cpack packs;
# CPACK_SYSTEM_NAME, and so the file's name, ends in win64.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS main RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES README.md DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/copyright-standalone" DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL
          RENAME copyright)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
include(CPack)

# ---- The source release ----
#
# main-<version>.tar.gz, made from what git holds at HEAD (or another
# commit or tree that git names) by cmake/source-release.cmake; a tree
# without git (such as the tarball itself, unpacked) has no such target.
set(MAIN_RELEASE_TREE HEAD CACHE STRING "The commit or tree, as git names it, that the source release is made of")
find_program(MAIN_GIT git)
find_program(MAIN_TAR tar)
if(MAIN_GIT AND MAIN_TAR AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  set(name "${PROJECT_NAME}-${PROJECT_VERSION}")
  add_custom_target(
      source_release
      COMMAND "${CMAKE_COMMAND}" "-DGIT=${MAIN_GIT}" "-DTAR=${MAIN_TAR}" "-DGZIP=${MAIN_GZIP}"
              "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DTREE=${MAIN_RELEASE_TREE}" "-DNAME=${name}" "-DTIME=${MAIN_RELEASE_TIME}"
              "-DOUTPUT=${PROJECT_BINARY_DIR}/${name}.tar.gz" -P "${PROJECT_SOURCE_DIR}/cmake/source-release.cmake"
      COMMENT "Making ${name}.tar.gz from the committed tree"
      VERBATIM
  )
endif()
