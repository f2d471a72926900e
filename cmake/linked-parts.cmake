# linked-parts: what a static link copies into main from other packages, for the copyright files and Built-Using.
#
# A static main carries parts of the C library, of the C++ runtime and of
# libgcc, each under its own licence, so its copyright file has to say so,
# and Debian's Built-Using field names the source packages that they were
# taken from, at their exact versions, so that those sources stay
# available beside the package.  Which parts they are is the link's own
# answer, not configure's guess: the linker writes a map of main, and
# cmake/linked-parts-read.cmake reads from it every archive and start file
# that the link took something from, and asks dpkg where each came from.
#
# The build then has, beside main: copyright (the .deb's),
# copyright-standalone (the .tar.gz's and the .zip's), built-using and
# linked-files (see cmake/linked-parts-read.cmake).

set(MAIN_LINK_MAP "${PROJECT_BINARY_DIR}/main.map")
target_link_options(main PRIVATE "LINKER:-Map=${MAIN_LINK_MAP}")
set(MAIN_LINKED_OUTPUTS copyright copyright-standalone built-using linked-files)
list(TRANSFORM MAIN_LINKED_OUTPUTS PREPEND "${PROJECT_BINARY_DIR}/")
if(MAIN_LINKS_STATIC)
  set(static 1)
else()
  set(static 0)
endif()
file(GLOB licences CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/linked/*")
add_custom_command(
    OUTPUT ${MAIN_LINKED_OUTPUTS}
    COMMAND "${CMAKE_COMMAND}" "-DMAP=${MAIN_LINK_MAP}" "-DSTATIC=${static}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
            "-DBINARY_DIR=${PROJECT_BINARY_DIR}" "-DMAINTAINER=${MAIN_MAINTAINER}"
            -P "${PROJECT_SOURCE_DIR}/cmake/linked-parts-read.cmake"
    DEPENDS main "${PROJECT_SOURCE_DIR}/cmake/linked-parts-read.cmake" "${PROJECT_SOURCE_DIR}/LICENSE" ${licences}
    COMMENT "Reading what the link of main carries"
    VERBATIM
)
add_custom_target(main_linked_parts ALL DEPENDS ${MAIN_LINKED_OUTPUTS})
