# debian-cross: the part shared by the toolchain files for Debian's cross compilers.
#
# The including file holds only facts: MAIN_DEBIAN_ARCH (the target's name
# in Debian, as in its packages; unset for a system that Debian does not
# package), MAIN_TRIPLET (the GNU triplet, as in the compilers' names),
# MAIN_SYSTEM when it is not Linux, CMAKE_SYSTEM_PROCESSOR, and the
# emulator that runs the target's programs when the host cannot: MAIN_QEMU
# (a qemu-user program) or MAIN_WINE.  Everything done with them is here,
# down to the emulator's words (MAIN_EMULATOR), the environment that its
# runs need (MAIN_EMULATOR_ENVIRONMENT), wine's prefix (MAIN_WINE_PREFIX)
# and its server (MAIN_EMULATOR_SERVER), so that a new Debian target is its
# file here, named for its Debian architecture, an allowlist of the same
# name in tests/confine/allowlist, and its block of presets in
# presets/cross.json; CI finds it by the file.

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
# use (in about 12 s) and which every later run shares; this build's is in
# its build folder, not in the user's home, so that runs of one build share
# it and nothing outside the build is touched.  Unless told otherwise, wine
# writes hints and its debugging channels' notes to standard error, which
# the suite would take for the program's output.  The variables go with
# every run, so the emulator command is env with them.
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
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MAIN_ENV_PATH};${MAIN_EMULATOR_ENVIRONMENT};${MAIN_EMULATOR}")
endif()
