# helpers: what the checks of more than one concern share.
# shellcheck shell=bash
#
# What the checks share: the files of the tree, configure's facts and its
# reader of programs, the builds that one check makes for another, the timing of CMake's phases, a
# silent run, and the mounts below the run's scratch folder.

# The files of the tree: those that git knows or would add, as they are
# now, so that a local run checks uncommitted changes too.  Options of git
# ls-files may come first, patterns after them.
tree_files() {
  git ls-files --cached --others --exclude-standard "$@"
}

# The files of the tree that match the patterns, one a line.  A listing
# that failed or matched nothing would pass every check on no file at all,
# so an empty one is an error.
listing() {
  local files
  files=$(tree_files "$@")
  if [[ -z $files ]]; then
    echo "no files match $*" >&2
    return 1
  fi
  printf '%s\n' "$files"
}

# One thing that configure decided for the build in FOLDER: fact FOLDER NAME.
fact() {
  (
    # shellcheck source=/dev/null
    source "$1/facts.sh"
    printf '%s\n' "${!2}"
  )
}

# A build that another check makes, made by that check when one that needs
# it runs alone: prerequisite CHECK FILE..., where the files are what the
# build leaves.  (An if, not ||: errexit does not reach into a function
# called from a ||.)
prerequisite() {
  local check=$1 file
  shift
  for file in "$@"; do
    if [[ ! -e $file ]]; then
      "$check"
      return
    fi
  done
}

# The checks call cmake and ctest by name, and reach these: each call is
# timed, and its seconds go to the run's record of phases under the check
# that made it, for the driver's closing table.  A workflow is split at
# the lines where CMake begins each of its steps.  What is neither a
# configure, a build, a test nor a package (cmake -E, -P, --install) is
# left to the check's own time.
cmake() {
  local phase=configure arg
  for arg; do
    case $arg in
      --workflow) phase=workflow ;;
      --build) phase=build ;;
      -E | -P | --install | --version | --help) phase= ;;
    esac
    [[ $phase == configure ]] || break
  done
  case $phase in
    "") command cmake "$@" ;;
    workflow)
      command cmake "$@" | workflow_phases
      return "${PIPESTATUS[0]}"
      ;;
    *) timed "$phase" cmake "$@" ;;
  esac
}

ctest() {
  timed test ctest "$@"
}

cpack() {
  timed package cpack "$@"
}

# timed PHASE COMMAND...: runs the command, its time recorded under PHASE.
timed() {
  local phase=$1 since=${EPOCHREALTIME/./} status=0
  shift
  command "$@" || status=$?
  record_phase "$phase" "$since"
  return "$status"
}

# Copies a workflow's output through, and records each step's time under
# its type, from the line that begins it to the next one's or the end.
workflow_phases() {
  local line phase='' since=${EPOCHREALTIME/./}
  while IFS= read -r line; do
    printf '%s
' "$line"
    if [[ $line =~ ^Executing\ workflow\ step\ [0-9]+\ of\ [0-9]+:\ ([a-z]+)\ preset ]]; then
      [[ -z $phase ]] || record_phase "$phase" "$since"
      phase=${BASH_REMATCH[1]}
      since=${EPOCHREALTIME/./}
    fi
  done
  [[ -z $phase ]] || record_phase "$phase" "$since"
}

# record_phase PHASE SINCE: the microseconds from SINCE to now, under the
# check that runs.  One short line in one write, so that checks that run
# side by side do not mix their lines.
record_phase() {
  [[ -n ${check_number:-} ]] || return 0
  printf '%s %s %s\n' "$check_number" "$1" "$(( ${EPOCHREALTIME/./} - $2 ))" >>"$SCRATCH/phases"
}

# A check's self-test: the verdict COMMAND, given a known-bad input that
# WHAT describes, must fail, or the verdict that the check then gives the
# real artefact proves nothing: must_reject WHAT COMMAND...  The command
# runs in a background subshell, where errexit holds as it does in the
# check, which it would not under a || or an if.
must_reject() {
  local what=$1 said=$SCRATCH/must-reject status=0
  shift
  (
    set -e
    "$@"
  ) >"$said" 2>&1 </dev/null &
  wait "$!" || status=$?
  if (( status == 0 )); then
    cat "$said" >&2
    echo "self-test: $* accepts $what, which it must reject" >&2
    return 1
  fi
  echo "self-test: rejects $what: $(sed -n '$p' "$said")"
}

# The test build, made by check_test.
ensure_test_build() {
  prerequisite check_test build/test/facts.sh build/test/main
}

# The package build of the cross target ARCH, made by check_cross:
# dpkg-buildpackage's folder, which receives the .debs and the .changes,
# and the CMake build inside it (debhelper's obj-<triplet>, where the
# suite ran), each named by cross_package FOLDER|BUILD ARCH.  It is made
# by check_cross for a check that needs it and runs alone.
cross_package() {
  case $1 in
    folder) printf 'build/package-%s\n' "$2" ;;
    build) printf 'build/package-%s/main/obj-%s\n' "$2" "$(target_fact "$2" MAIN_TRIPLET)" ;;
  esac
}
ensure_cross_package() {
  [[ -e $(cross_package build "$1")/facts.sh && -n $(compgen -G "$(cross_package folder "$1")/*.changes") ]] ||
    check_cross "$1"
}

# A copy of the tree's files in the folder DEST.
copy_tree() {
  mkdir -p "$1"
  tree_files -z | tar --null -T - -cf - | tar -xf - -C "$1"
}

# The same copy, made a git repository whose index holds every file, as
# git would commit the tree now; its history is none of the tree's.
indexed_copy() {
  copy_tree "$1"
  git -C "$1" init -q
  git -C "$1" add -A
}

# The command, run as the user named, in that user's group and no other,
# and without the run's shared probe answers: that user may not write
# them, and a build made to be compared with another must ask its own.
as_user() {
  local user=$1
  shift
  env -u MAIN_PROBE_CACHE setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "$@"
}

# The command, a program with its emulator in front where it has one,
# exits 0 and writes nothing, with nothing to read.
runs_silently() {
  local said
  said=$("$@" 2>&1 </dev/null) || { echo "$* failed" >&2; return 1; }
  [[ -z $said ]] || { echo "$* wrote: $said" >&2; return 1; }
}

# What the reader of programs that configure built in the build folder
# BUILD says of PROGRAM, one of BUILD's target, a line for each thing
# (tests/image/read.cpp says which): read_image BUILD PROGRAM.  The
# target's emulator runs it where the reader is the target's.
read_image() {
  local emulator=() environment=()
  if [[ $(fact "$1" image_reader_emulated) == 1 ]]; then
    read -ra emulator <<<"$(fact "$1" emulator)"
    read -ra environment <<<"$(fact "$1" emulator_environment)"
  fi
  emulated "${environment[@]}" "${emulator[@]}" "$1/$(fact "$1" image_reader)" "$2"
}

# Runs COMMAND with the emulator environment's VARIABLES as the build's own
# runs have them: without the caller's TMPDIR, which would lead wine to
# another server than the suite's, or abort it (see debian-cross.cmake):
# emulated VARIABLE=VALUE... COMMAND...
emulated() {
  env -u TMPDIR "$@"
}

# A program that BUILD's configure can read keeps its symbol table:
# has_symbols BUILD PROGRAM.
has_symbols() {
  local read
  read=$(read_image "$1" "$2") || { echo "read-image could not read $2" >&2; return 2; }
  grep '^section \.symtab ' <<<"$read" >/dev/null
}

# A program that BUILD's configure can read has no symbol table, and one
# that it cannot read fails too: stripped BUILD PROGRAM.
stripped() {
  local kept=0
  has_symbols "$1" "$2" || kept=$?
  case $kept in
    0) echo "$2 is not stripped" >&2; return 1 ;;
    1) ;;
    *) return 1 ;;
  esac
}

# The build ID of a program that BUILD's configure can read, as read-image
# reads it; a program without one fails: build_id BUILD PROGRAM.
build_id() {
  local id
  id=$(read_image "$1" "$2" | sed -n 's/^build-id //p')
  [[ -n $id ]] || { echo "$2 has no build ID" >&2; return 1; }
  printf '%s\n' "$id"
}

# A stripped program, of the native build BUILD's target, runs, exits 0
# and writes nothing: silent_stripped BUILD PROGRAM.
silent_stripped() {
  stripped "$1" "$2" || return 1
  runs_silently "$2"
}

# The run's scratch folder goes on every exit: its mounts first, and its
# files only when no mount is left.
clean_up() {
  unmount_under "$SCRATCH" && rm -rf --one-file-system "$SCRATCH"
}

# Unmounts everything below the folder, the deepest first, and fails,
# naming them, if any mount is left.
unmount_under() {
  local point left
  for point in $(mounts_under "$1" | sort -r); do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  left=$(mounts_under "$1")
  [[ -z $left ]] || { printf '.ci/run: still mounted below %s:\n%s\n' "$1" "$left" >&2; return 1; }
}

# The mount points below the folder, one a line.
mounts_under() {
  awk -v under="$1/" 'substr($5, 1, length(under)) == under { print $5 }' /proc/self/mountinfo
}
