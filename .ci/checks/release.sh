# release: the checks of the second Debian release.
# shellcheck shell=bash
#
# The second release: every other check again, in a plain root of Debian
# 13 (or of Debian 12, on Debian 13) that this check makes from the
# machine's own apt sources.

# The release of the second root, by its codename: Debian 13, the release
# that this project is checked on besides the machine's, or Debian 12 on a
# machine of Debian 13.  A machine of testing or unstable has no release
# number and gets Debian 13, the release nearest it that the project
# promises to build on.
second_release() {
  local version
  # shellcheck source=/dev/null
  version=$(. /etc/os-release && echo "${VERSION_ID:-}")
  if [[ $version == 13 ]]; then
    echo bookworm
  else
    echo trixie
  fi
}

# This machine's apt sources as one-line entries, with its release renamed
# to the one named: from deb822 files and one-line lists alike, since a
# root made by mmdebstrap has the latter.  The machine's release is named
# in them by its codename or by an alias (a root of testing or unstable
# made by mmdebstrap names no codename), each maybe with a pocket after a
# hyphen (-updates, -security); a source of any other release is left out.
release_sources() {
  local release=$1 ours file
  # shellcheck source=/dev/null
  ours=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  ours="${ours:+$ours|}stable|oldstable|testing|unstable|sid"
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -s $file ]] || continue
    awk -v ours="$ours" -v release="$release" '
      function flush() {
        if (types ~ / deb / && uris != "" && suites != "") {
          n = split(suites, each, " ")
          for (i = 1; i <= n; i++) {
            base = each[i]
            pocket = ""
            if (index(base, "-")) {
              pocket = substr(base, index(base, "-"))
              base = substr(base, 1, index(base, "-") - 1)
            }
            if (base ~ "^(" ours ")$")
              print "deb [check-valid-until=no" (signed != "" ? " signed-by=" signed : "") "] " uris " " release pocket " " comps
          }
        }
        types = uris = suites = comps = signed = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = " " $0 " " }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
      END { flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -s $file ]] || continue
    sed -En "s/^(deb (\[[^]]*\] )?[^ ]+ )($ours)(-[^ ]*)? /\1$release\4 /p" "$file"
  done
}

# Every other check, or the ones named, again in a plain root of the
# second release (second_release) that this check makes with mmdebstrap
# from the machine's own apt sources, renamed: a release's new compilers,
# C library, linters and wine are seen by the same checks, from the same
# tables.  The root's apt installs their tools, as on a fresh machine, and
# nothing of the root outlives the run, so no step can be hidden by what an
# earlier one left.  The checks run each to its end, and any failure fails
# this check.  A machine whose sources name no Debian release to rename
# cannot make the root, and the check is skipped, saying so.
check_debian13() {
  local release root=$SCRATCH/second began=$SECONDS status=0 words=("$@")
  [[ $(id -u) == 0 ]] || { echo "check_debian13 makes a root and mounts in it: run it as root" >&2; return 1; }
  release=$(second_release)
  if (( ${#words[@]} == 0 )); then
    mapfile -t words < <(check_names | grep -vx check_debian13)
    echo "--- check_debian13 leaves out itself: its root is the second release"
  fi
  release_sources "$release" >"$SCRATCH/$release.list"
  if [[ ! -s $SCRATCH/$release.list ]]; then
    echo "--- no $release root: this machine's apt sources name no release of Debian to rename to $release"
    return "$CANNOT_RUN_HERE"
  fi
  echo "--- making a plain $release root"
  mmdebstrap --variant=apt --quiet "$release" "$root" "$SCRATCH/$release.list" >"$SCRATCH/mmdebstrap.log" 2>&1 ||
    { tail -n 20 "$SCRATCH/mmdebstrap.log" >&2; return 1; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The checks list the files through git, as here; the copy's index is
  # what git would add now.
  indexed_copy "$root/src"
  echo "--- $release root made in $((SECONDS - began)) s; running ${words[*]}"
  # The root becomes the root of a mount namespace of its own, as
  # switch_root makes it: bound onto itself, moved onto /, and entered.  A
  # plain chroot would leave the namespace's root elsewhere, and the
  # kernel refuses a user namespace to a process so confined, which the
  # unshare modes of sbuild and autopkgtest begin with.  In it, /proc for
  # the rows that read it, /sys and what is mounted in it for sbuild's
  # roots, which bind it, and /dev with /dev/pts for the terminal rows; its
  # mounts end with it.
  # shellcheck disable=SC2016 # the root and the command are the inner shell's arguments
  local enter=(unshare --mount --propagation private sh -c '
    mount --bind "$1" "$1" || exit
    for point in proc sys dev; do
      mount --rbind "/$point" "$1/$point" || exit
    done
    cd "$1" && mount --move . / && shift && exec chroot . "$@"' sh "$root")
  # Where this run's own / is no mount point (it runs in a chroot itself,
  # as in plain-debian's roots), no mount namespace can be made private,
  # and the root is entered as a plain chroot: there sbuild cannot start,
  # and check_debian_package says so and is skipped.
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "--- this run's / is no mount point: $release's root is entered as a plain chroot"
    local point
    for point in proc dev dev/pts; do
      mount --bind "/$point" "$root/$point"
    done
    enter=(chroot "$root")
  fi
  # The root is thrown away at the end, as a machine of CI is (CI).
  "${enter[@]}" /usr/bin/env -i HOME=/root CI=true PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /src && exec bash .ci/run --keep-going "$@"' bash "${words[@]}" </dev/null || status=$?
  unmount_under "$root"
  rm -rf --one-file-system "$root"
  echo "--- $release: $((SECONDS - began)) s in all"
  return "$status"
}
