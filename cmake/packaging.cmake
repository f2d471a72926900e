# packaging: the packages that the build makes: a .tar.gz of the installed tree for any Linux, or cpack's Windows .zip.
#
# The .tar.gz installs under /usr; the .zip is main.exe beside its README
# and copyright file.  Both are reproducible: built again from the same
# tree, in another folder or file system, by another user, under another
# umask, time zone or locale, or later, they are the same bytes.  Debian's
# package is debian/'s, which Debian's own tools build.

# ---- The .tar.gz, for any Linux ----
#
# The stripped install of the build, packed by cmake/tarball.cmake with
# the copyright file that carries every licence's text.  A cross build's
# tarball names its architecture; the host's keeps the plain name.
find_program(MAIN_TAR tar)
if(MAIN_TAR AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(name "${PROJECT_NAME}-${PROJECT_VERSION}-Linux")
  if(CMAKE_CROSSCOMPILING AND MAIN_DEBIAN_ARCH)
    string(APPEND name "-${MAIN_DEBIAN_ARCH}")
  endif()
  add_custom_target(
      tarball
      COMMAND "${CMAKE_COMMAND}" "-DTAR=${MAIN_TAR}" "-DGZIP=${MAIN_GZIP}" "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
              "-DCOPYRIGHT=${PROJECT_BINARY_DIR}/copyright-standalone" "-DTIME=${MAIN_RELEASE_TIME}"
              "-DOUTPUT=${PROJECT_BINARY_DIR}/${name}.tar.gz" -P "${PROJECT_SOURCE_DIR}/cmake/tarball.cmake"
      COMMENT "Making ${name}.tar.gz of the stripped install"
      VERBATIM
  )
  # Everything that the install takes.
  add_dependencies(tarball main main_manual main_linked_parts)
endif()

# ---- Windows ----
#
# Windows has no /usr, no manual pages and no package manager that reads a
# changelog, so its package is a folder's worth of files, side by side,
# under the copyright file that carries every licence's text.  They are a
# component of their own, left out of a plain install (which keeps the
# layout of install-rules.cmake), and the only one that cpack packs;
# CPACK_SYSTEM_NAME, and so the file's name, ends in win64.  Every member
# time is the release's, in UTC (cmake/cpack-project.cmake.in), and the
# .zip needs nothing more.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS main RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES README.md DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/copyright-standalone" DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL
          RENAME copyright)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  configure_file(cmake/cpack-project.cmake.in cpack-project.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack-project.cmake")
  include(CPack)
endif()

# ---- The source release ----
#
# main-<version>.tar.gz, made from what git holds at HEAD (or another
# commit or tree that git names) by cmake/source-release.cmake; a tree
# without git (such as the tarball itself, unpacked) has no such target.
set(MAIN_RELEASE_TREE HEAD CACHE STRING "The commit or tree, as git names it, that the source release is made of")
find_program(MAIN_GIT git)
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
