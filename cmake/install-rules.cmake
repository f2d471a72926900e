# install-rules: where the program, its manual page and its documents go under the prefix.

include(GNUInstallDirs)

# A stripped install (cmake --install --strip, and the packages) is
# stripped as Debian's dh_strip does it: by binutils' strip for the
# target, with the compilers' .comment notes and the .note section removed
# too.  Left to itself, CMake takes llvm-strip where LLVM's tools are
# installed and binutils' strip where they are not, and the two leave
# different bytes.  binutils' tools are named by the compiler's triplet
# (i686-linux-gnu-strip), which is not always the multiarch folder's name
# (i386-linux-gnu).  A Windows program keeps the toolchain's own strip.
if(MAIN_TRIPLET)
  set(triplet "${MAIN_TRIPLET}")
else()
  set(triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  find_program(MAIN_BINUTILS_STRIP NAMES "${triplet}-strip" NO_CACHE)
endif()
if(MAIN_BINUTILS_STRIP)
  set(CMAKE_STRIP "${PROJECT_BINARY_DIR}/strip")
  file(
      CONFIGURE OUTPUT "${CMAKE_STRIP}"
      CONTENT "#!/bin/sh\nexec '${MAIN_BINUTILS_STRIP}' --remove-section=.comment --remove-section=.note \"$@\"\n"
  )
  file(CHMOD "${CMAKE_STRIP}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  message(WARNING "no ${triplet}-strip: the packaged main keeps the notes that dh_strip would remove")
endif()

install(TARGETS main RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The manual page goes in compressed, as man expects and Debian's policy
# asks: gzip -n leaves out the name and time, so the bytes do not depend
# on when or where they were built.
find_program(MAIN_GZIP gzip REQUIRED)
# Makes TARGET, which writes SOURCE's compressed copy into the build folder.
function(main_compressed target source)
  get_filename_component(name "${source}" NAME)
  set(compressed "${PROJECT_BINARY_DIR}/${name}.gz")
  add_custom_command(
      OUTPUT "${compressed}"
      COMMAND "${MAIN_GZIP}" -9 -n -c "${source}" > "${compressed}"
      DEPENDS "${source}"
      COMMENT "Compressing ${name}"
  )
  add_custom_target("${target}" ALL DEPENDS "${compressed}")
endfunction()

main_compressed(main_manual "${PROJECT_SOURCE_DIR}/main.1")
install(FILES "${PROJECT_BINARY_DIR}/main.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Debian's policy asks every package for a copyright file in its
# documentation folder, which names the packages' maintainer.  The
# changelog is the Debian package's, debian/changelog, which
# dh_installchangelogs installs: the releases have no other.
set(MAIN_MAINTAINER "The main developers <main@example.org>" CACHE STRING "The packages' maintainer")
# The copyright files in Debian's machine-readable format, naming what a
# static link copied in as well as the program's own files, are written
# after the link, from its map.
include(linked-parts)
install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
