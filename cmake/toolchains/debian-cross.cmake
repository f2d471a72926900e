# debian-cross: the part shared by the toolchain files for Debian's cross compilers.
#
# The including file is the target's record, and holds only facts, each
# a set() of its own line, which CI reads too (.ci/targets.sh):
#   MAIN_DEBIAN_ARCH   the target's name in Debian, as in its packages, and
#                      the file's; unset for a system that Debian does not
#                      package
#   MAIN_TITLE         what the target is, in a few words, for the docs
#   MAIN_TRIPLET       the GNU triplet, as in the compilers' names
#   MAIN_SYSTEM        the system, when it is not Linux
#   CMAKE_SYSTEM_PROCESSOR
#   MAIN_QEMU          the qemu-user program that runs the target's
#                      programs where the host cannot, or MAIN_WINE
#   MAIN_HOST_NEEDS    what the target's programs need of the host to run
#                      without an emulator, as FILE:PACKAGE words (the
#                      file, and the Debian package that has it), which CI
#                      installs
#   MAIN_FAMILY        its instruction set, as the suite's table of
#                      instructions names it: x86, aarch64, arm, mips,
#                      power, riscv or s390
#   MAIN_FLOAT_ABI     soft or hard, where the ABI has both
#   MAIN_LINK_DEBIAN_<release>  the link that the target promises on that
#                      Debian release, which a newer one takes from the
#                      newest named: static or dynamic (PIE either way),
#                      then packed_relocations and startup_layout where it
#                      has them; check_target_links holds builds to it
#   MAIN_NATIVE_ONLY   ON for the machine's own architecture, which the
#                      native presets build, and which has no cross presets
#   MAIN_STATIC_START_UP_DEFECT  link.cmake's word, where configure cannot run
#                      the target's programs
# With the allowlist of the same name in tests/confine/allowlist, the
# record is the whole target: the presets test-<arch>, its package build
# (debian/rules), and HACKING.md's table of targets are made from the records
# (.ci/targets.sh), CI finds the targets by them, and configure gives the
# suite their facts.  Everything done with them is here, down to the
# emulator's words (MAIN_EMULATOR), the environment that its runs need
# (MAIN_EMULATOR_ENVIRONMENT), wine's prefix (MAIN_WINE_PREFIX) and its
# server (MAIN_EMULATOR_SERVER).

# A native build reads its architecture's record for the facts alone
# (target-record.cmake), and so sets MAIN_RECORD_ONLY.
if(MAIN_RECORD_ONLY)
  return()
endif()

if(NOT DEFINED MAIN_SYSTEM)
  set(MAIN_SYSTEM Linux)
endif()
set(CMAKE_SYSTEM_NAME "${MAIN_SYSTEM}")
set(CMAKE_C_COMPILER "${MAIN_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${MAIN_TRIPLET}-g++")

# Debian puts each target's libraries and headers, mingw-w64's too, under
# /usr/<triplet>; libraries and packages are looked for there only,
# programs on the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${MAIN_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without binfmt_misc the kernel cannot hand a foreign program to qemu, so
# every run names the emulator, and the emulator is told where the target's
# loader and libraries are.
if(MAIN_QEMU)
  find_program(MAIN_QEMU_PATH "${MAIN_QEMU}" REQUIRED)
  set(MAIN_EMULATOR "${MAIN_QEMU_PATH};-L;/usr/${MAIN_TRIPLET}")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MAIN_EMULATOR}")
endif()

# wine keeps a Windows tree of its own, its prefix, which it makes on first
# use (in many seconds) and which every later run shares; this build's is in
# its build folder, not in the user's home, so that runs of one build share
# it and nothing outside the build is touched.  Unless told otherwise, wine
# writes hints and its debugging channels' notes to standard error, which
# the suite would take for the program's output.  A program finds the
# prefix's server by a folder under TMPDIR, or /tmp without it, and Debian
# 13's wine aborts wherever TMPDIR is set at all; the suite starts its
# programs with none of its runner's variables, and a run that kept its
# caller's TMPDIR, as a check's may, would reach another server, which the
# end of the suite leaves running, or none.  So no run of wine is given a
# TMPDIR: the suite's have none, the fixture's have the variables below
# alone, and the emulator command and CI's own runs unset it.  The
# variables go with every run, so the emulator command is env with them.
if(MAIN_WINE)
  find_program(MAIN_WINE_PATH "${MAIN_WINE}" REQUIRED)
  find_program(MAIN_ENV_PATH env REQUIRED)
  set(MAIN_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
  set(MAIN_EMULATOR_ENVIRONMENT WINEDEBUG=-all "WINEPREFIX=${MAIN_WINE_PREFIX}")
  set(MAIN_EMULATOR "${MAIN_WINE_PATH}")
  # Older wine packages of Debian put the server on PATH too; newer ones
  # only beside wine's loader, in the host's library folder, where wine
  # itself looks for it.
  find_program(MAIN_EMULATOR_SERVER wineserver PATHS "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/wine" REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MAIN_ENV_PATH};-u;TMPDIR;${MAIN_EMULATOR_ENVIRONMENT};${MAIN_EMULATOR}")
endif()
