#!/usr/bin/env bash
# targets: the targets' records, cmake/toolchains/<arch>.cmake, read for CI, and what is made from them.
#
# A record is a toolchain file that names a Debian architecture, one set()
# a line (cmake/toolchains/debian-cross.cmake says what each fact means).
# .ci/run sources this file for its table of targets.  Run as a program,
# it writes what is made from the records: the cross presets,
# presets/cross.json, and HACKING.md's table of targets; with --check it
# only says whether they are current.  CMake presets cannot take a target
# as a parameter, so each target has presets of its own, and they are made
# here rather than kept by hand.
#
# Usage: bash .ci/targets.sh [--check]

# The value that the record FILE sets NAME to: its words, as set() has
# them, without the quotes around them; nothing when the record does not
# set it.
record() {
  sed -n "s/^set($2 \(.*\))\$/\1/p" "$1" | sed 's/^"\(.*\)"$/\1/'
}

# The records, each checked to be whole, into records (the file of each
# Debian architecture), triplets, targets (the cross targets, in the order
# of their files' names) and native_target (the machine's own, which the
# native presets build).  A record that names another architecture than
# its file's, or lacks a fact that a reader needs, is an error, named.
declare -A records=() triplets=()
targets=()
native_target=
read_records() {
  local file arch name
  for file in cmake/toolchains/*.cmake; do
    arch=$(record "$file" MAIN_DEBIAN_ARCH)
    [[ -n $arch ]] || continue
    if [[ $arch != "$(basename "$file" .cmake)" ]]; then
      echo ".ci/targets.sh: $file is the record of '$arch', not of its own name" >&2
      return 2
    fi
    for name in MAIN_TITLE MAIN_TRIPLET MAIN_FAMILY; do
      [[ -n $(record "$file" "$name") ]] || { echo ".ci/targets.sh: $file sets no $name" >&2; return 2; }
    done
    grep -q '^set(MAIN_LINK_DEBIAN_[0-9]* ' "$file" ||
      { echo ".ci/targets.sh: $file promises a link on no release (MAIN_LINK_DEBIAN_<release>)" >&2; return 2; }
    # A link is static or dynamic, and has the rest or not.
    while IFS= read -r name; do
      [[ " $(record "$file" "$name") " =~ ^\ (static|dynamic)(\ packed_relocations)?(\ startup_layout)?\ $ ]] ||
        { echo ".ci/targets.sh: $file's $name is '$(record "$file" "$name")', not static or dynamic, then packed_relocations, then startup_layout" >&2; return 2; }
    done < <(sed -n 's/^set(\(MAIN_LINK_DEBIAN_[0-9]*\) .*)$/\1/p' "$file")
    [[ -f tests/confine/allowlist/$arch.def ]] ||
      { echo ".ci/targets.sh: $arch has no allowlist tests/confine/allowlist/$arch.def" >&2; return 2; }
    records[$arch]=$file
    triplets[$arch]=$(record "$file" MAIN_TRIPLET)
    if [[ $(record "$file" MAIN_NATIVE_ONLY) == ON ]]; then
      native_target=$arch
    else
      targets+=("$arch")
    fi
  done
}

# The machine's own target.
the_native_target() {
  printf '%s\n' "$native_target"
}

# The fact NAME of the target ARCH, as its record sets it.
target_fact() {
  record "${records[$1]}" "$2"
}

# The releases of Debian that the record of the target ARCH promises a
# link on, oldest first.
promised_releases() {
  sed -n 's/^set(MAIN_LINK_DEBIAN_\([0-9]*\) .*)$/\1/p' "${records[$1]}" | sort -n
}

# The link that the target ARCH promises on the Debian RELEASE, as its
# record's words: the release's own; on a newer release than any named,
# or one that is no number (testing has none), the newest named; nothing,
# and a failure, for an older one.
promised_link() {
  local arch=$1 release=$2 named chosen=
  for named in $(promised_releases "$arch"); do
    if [[ $named == "$release" || ! $release =~ ^[0-9]+$ ]] || ((named < release)); then
      chosen=$named
    fi
  done
  [[ -n $chosen ]] && record "${records[$arch]}" "MAIN_LINK_DEBIAN_$chosen"
}

# A link's words as the docs write them.
link_words() {
  local word words=()
  for word in "$@"; do
    case $word in
      static) words+=("static PIE") ;;
      dynamic) words+=("dynamic PIE") ;;
      packed_relocations) words+=("packed relocations") ;;
      startup_layout) words+=("start-up layout") ;;
      *) words+=("$word") ;;
    esac
  done
  local joined
  joined=$(printf '%s, ' "${words[@]}")
  printf '%s\n' "${joined%, }"
}

# presets/cross.json: for each cross target, the configure, build, test
# and workflow presets test-<arch>.
cross_presets() {
  local arch title last kind
  cat <<'EOF'
{
  "version": 6,
  "vendor": {
    "main": "made by bash .ci/targets.sh from the records, cmake/toolchains/<arch>.cmake: edit those, not this"
  },
  "include": [
    "base.json"
  ],
  "configurePresets": [
    {
      "name": "_cross",
      "hidden": true,
      "description": "The test preset, built with the Debian cross compiler that the toolchain file names",
      "inherits": [
        "_base",
        "_release",
        "_suite",
        "_werror"
      ],
      "cacheVariables": {
        "MAIN_SUITE_SHARDS": "15"
      }
    },
EOF
  last=${targets[-1]}
  for kind in configure build test workflow; do
    case $kind in
      build) printf '  ],\n  "buildPresets": [\n' ;;
      test)
        printf '  ],\n  "testPresets": [\n'
        cat <<'EOF'
    {
      "name": "_cross",
      "hidden": true,
      "inherits": "_test",
      "description": "The suite as its shards and the tests of the build's flags, without the suite's test a row: under the emulator each start of the suite costs more than most rows",
      "filter": {
        "exclude": {
          "label": "^row$"
        }
      }
    },
EOF
        ;;
      workflow) printf '  ],\n  "workflowPresets": [\n' ;;
    esac
    for arch in "${targets[@]}"; do
      title=$(record "${records[$arch]}" MAIN_TITLE)
      case $kind in
        configure)
          # shellcheck disable=SC2016 # ${sourceDir} is the presets' own macro
          printf '    {"name": "test-%s", "inherits": "_cross", "toolchainFile": "${sourceDir}/cmake/toolchains/%s.cmake",\n' "$arch" "$arch"
          printf '     "displayName": "Test (%s)", "description": "The test preset cross-built for Debian'"'"'s %s: %s"}' "$arch" "$arch" "$title"
          ;;
        build) printf '    {"name": "test-%s", "configurePreset": "test-%s"}' "$arch" "$arch" ;;
        test) printf '    {"name": "test-%s", "configurePreset": "test-%s", "inherits": "_cross"}' "$arch" "$arch" ;;
        workflow)
          printf '    {"name": "test-%s", "steps": [{"type": "configure", "name": "test-%s"}, {"type": "build", "name": "test-%s"},\n' \
            "$arch" "$arch" "$arch"
          printf '                                  {"type": "test", "name": "test-%s"}]}' "$arch"
          ;;
      esac
      [[ $arch == "$last" ]] && printf '\n' || printf ',\n'
    done
  done
  printf '  ]\n}\n'
}

# HACKING.md's table of targets, one row a record, the machine's own first.
target_table() {
  local arch file releases release runs presets link row
  mapfile -t releases < <(for arch in "${!records[@]}"; do promised_releases "$arch"; done | sort -nu)
  row="| target | what it is | presets | GNU triplet | instructions | runs under"
  for release in "${releases[@]}"; do
    row+=" | link on Debian $release"
  done
  printf '%s |\n' "$row"
  row="$row |"
  printf '%s\n' "${row//[^|]/-}" | sed 's/-\{1,\}/---/g'
  for arch in ${native_target:+"$native_target"} "${targets[@]}"; do
    file=${records[$arch]}
    runs=$(record "$file" MAIN_QEMU)
    runs=${runs:-this kernel, natively}
    if [[ $arch == "$native_target" ]]; then
      presets="\`test\`, \`test-gcc\`"
    else
      presets="\`test-$arch\`"
    fi
    row="| $arch | $(record "$file" MAIN_TITLE) | $presets | \`${triplets[$arch]}\` | $(record "$file" MAIN_FAMILY) | $runs"
    for release in "${releases[@]}"; do
      # shellcheck disable=SC2046 # the record's words, one argument each
      link=$(link_words $(promised_link "$arch" "$release"))
      row+=" | ${link:-none}"
    done
    printf '%s |\n' "$row"
  done
}

# HACKING.md with its table of targets made again, between its two marks.
hacking_with_table() {
  local begin='<!-- The table of targets, made by bash .ci/targets.sh from the records: edit those, not this. -->'
  local end='<!-- The end of the table of targets. -->'
  if ! grep -qxF "$begin" HACKING.md || ! grep -qxF "$end" HACKING.md; then
    echo ".ci/targets.sh: HACKING.md lacks the marks of its table of targets" >&2
    return 1
  fi
  awk -v begin="$begin" -v end="$end" -v table="$(target_table)" '
    $0 == begin { print; print table; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' HACKING.md
}

# Writes what is made from the records, or with --check compares it with
# what the tree holds, and fails, with the difference, on any.
make_from_records() {
  local check=${1:-} made stale=0 file
  read_records || return
  made=$(mktemp -d)
  cross_presets >"$made/cross.json"
  hacking_with_table >"$made/HACKING.md" || { rm -rf "$made"; return 1; }
  for file in presets/cross.json HACKING.md; do
    if [[ $check == --check ]]; then
      diff -u "$file" "$made/$(basename "$file")" || stale=1
    else
      cp "$made/$(basename "$file")" "$file"
    fi
  done
  rm -rf "$made"
  if ((stale)); then
    echo "presets/cross.json or HACKING.md is not what the records make: run bash .ci/targets.sh" >&2
    return 1
  fi
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  cd "$(dirname "$0")/.."
  export LC_ALL=C
  make_from_records "$@"
fi
