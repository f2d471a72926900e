# helpers: what the checks of more than one concern share.
# shellcheck shell=bash
#
# What the checks share: the files of the tree, configure's facts, the
# builds that one check makes for another, a silent run, and the mounts
# below the run's scratch folder.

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

# The test build, made by check_test.
ensure_test_build() {
  prerequisite check_test build/test/facts.sh build/test/main
}

# A copy of the tree's files in the folder DEST.
copy_tree() {
  mkdir -p "$1"
  tree_files -z | tar --null -T - -cf - | tar -xf - -C "$1"
}

# The command, a program with its emulator in front where it has one,
# exits 0 and writes nothing, with nothing to read.
runs_silently() {
  local said
  said=$("$@" 2>&1 </dev/null) || { echo "$* failed" >&2; return 1; }
  [[ -z $said ]] || { echo "$* wrote: $said" >&2; return 1; }
}

# A stripped program runs, exits 0 and writes nothing.
silent_stripped() {
  if readelf -S "$1" | grep '\.symtab' >/dev/null; then
    echo "$1 is not stripped" >&2
    return 1
  fi
  runs_silently "$1"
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
