# tarball: main-<version>-Linux[-<arch>].tar.gz, the build's stripped install under usr/, for any Linux.
#
# Run by the build's tarball target (cmake/packaging.cmake) with
#   TAR, GZIP   the tools
#   BUILD_DIR   the build folder, whose install is packed
#   COPYRIGHT   the copyright file with every licence's text
#   TIME        the release's time, in seconds since the epoch
#   OUTPUT      the tarball to write
#
# The install is cmake --install --strip into a folder of its own.  Its
# copyright file is replaced by the one that carries every licence's text,
# since a system other than Debian has no /usr/share/common-licenses.  GNU
# tar packs the tree with the names sorted, root (0:0, by name and number)
# as every owner, the release's time on every member and each mode 0644,
# or 0755 for a program or folder, whatever the umask gave them; gzip -n
# leaves out its own name and time.  So the bytes depend on the build alone.

cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS TAR GZIP BUILD_DIR COPYRIGHT TIME OUTPUT)
  if("${${required}}" STREQUAL "")
    message(FATAL_ERROR "tarball: ${required} is not given")
  endif()
endforeach()
set(work "${OUTPUT}.tree")
file(REMOVE_RECURSE "${work}")
# A DESTDIR of the caller's would put the install elsewhere.
unset(ENV{DESTDIR})
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${work}/usr" --strip
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY
)
file(GLOB copyright "${work}/usr/share/doc/*/copyright")
if(NOT copyright)
  message(FATAL_ERROR "tarball: the install has no copyright file")
endif()
file(COPY_FILE "${COPYRIGHT}" "${copyright}")
execute_process(
    COMMAND "${TAR}" --sort=name --format=gnu --owner=root:0 --group=root:0 "--mtime=@${TIME}"
            "--mode=a+rX,u+w,go-w" -C "${work}" -cf - usr
    COMMAND "${GZIP}" -9 -n
    OUTPUT_FILE "${OUTPUT}"
    COMMAND_ERROR_IS_FATAL ANY
)
file(REMOVE_RECURSE "${work}")
