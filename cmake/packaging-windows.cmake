# packaging-windows: the .zip that a Windows user unpacks: main.exe, the README and the copyright file.
#
# Windows has no /usr, no manual pages and no package manager that reads a
# changelog, so its package is a folder's worth of files, side by side.
# They are a component of their own, left out of a plain install (which
# keeps the layout of install-rules.cmake), and the only one that cpack
# packs; CPACK_SYSTEM_NAME, and so the file's name, ends in win64.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  return()
endif()

install(TARGETS main RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES README.md "${PROJECT_BINARY_DIR}/copyright" DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
