# source-release: main-<version>.tar.gz of the committed tree, and its SHA-256 sum beside it.
#
# Run by the build's source_release target (cmake/packaging.cmake) with
#   GIT, TAR, GZIP  the tools
#   SOURCE_DIR      the clone
#   TREE            the commit or tree released, as git names it (HEAD)
#   NAME            main-<version>, the tarball's one top folder
#   TIME            the release's time, in seconds since the epoch
#   OUTPUT          the tarball to write; OUTPUT.sha256 gets its sum
#
# The tarball is what git holds in TREE, so an uncommitted change or a
# file that git ignores never reaches it, and it has no .git.  It has no
# debian/ either: a Debian source package is this tarball, as its
# .orig.tar.gz, with debian/ beside it in a tarball of its own.  Its bytes
# depend on that tree alone: git archive writes it, GNU tar packs it again
# with the names sorted, root (0:0) as every owner, the release's time on
# every member and each mode from git's two (0644, or 0755 for a program)
# whatever umask extracted it, and gzip -n leaves out its own name and
# time.  (git archive alone would give every member the commit's time,
# and Debian 12's git has no --mtime.)

cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS GIT TAR GZIP SOURCE_DIR TREE NAME TIME OUTPUT)
  if("${${required}}" STREQUAL "")
    message(FATAL_ERROR "source-release: ${required} is not given")
  endif()
endforeach()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
set(work "${folder}/source-release")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/tree")

execute_process(
    COMMAND "${GIT}" -C "${SOURCE_DIR}" archive --format=tar "--prefix=${NAME}/" "${TREE}" -- . ":(exclude)debian"
    COMMAND "${TAR}" -xf - -C "${work}/tree"
    COMMAND_ERROR_IS_FATAL ANY
)
execute_process(
    COMMAND "${TAR}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner "--mtime=@${TIME}"
            "--mode=a+rX,u+w,go-w" -C "${work}/tree" -cf - "${NAME}"
    COMMAND "${GZIP}" -9 -n
    OUTPUT_FILE "${OUTPUT}"
    COMMAND_ERROR_IS_FATAL ANY
)
file(REMOVE_RECURSE "${work}")
file(SHA256 "${OUTPUT}" sum)
get_filename_component(name "${OUTPUT}" NAME)
# The form that sha256sum -c reads.
file(WRITE "${OUTPUT}.sha256" "${sum}  ${name}\n")
message(STATUS "${OUTPUT}: ${sum}")
