#!/usr/bin/env bash
# bench/order.sh: regenerate a start-up order from a trace of the release binary.
#
# Usage: bench/order.sh [FILE]   (default cmake/startup.order)
# Builds the release preset into build/order with a link map, runs the
# program single-stepped (bench/trace.cpp) for the code it executes, once
# at each x86-64 level that the machine runs (bench/levels.sh), and under
# valgrind's lackey for the data it reads and writes, and writes every
# input section of .text, .rodata, .data and .bss that the runs touch, in
# the order that they first touch them, to FILE, with every variant of
# the string functions that the C library resolves at start grouped by
# level.  ORDER_GROUPS_BEFORE and ORDER_GROUPS_AFTER place the groups
# otherwise, to measure another placement; Debian 13's shared start-up
# leaves no room for a group before it (bench/README.md has the command).
# Each Debian release has an order of its own, cmake/startup*.order, since
# its C library and C++ runtime start up through other sections; configure takes
# the one that fits its link best.  Commit the new order with the change
# that made it stale: the build reads the committed files and never traces
# anything itself, so that two builds of one tree are the same bytes.
set -euo pipefail
# The tools' words are read, so they must not be translated.
export LC_ALL=C
unset LANGUAGE

root=$(cd "$(dirname "$0")/.." && pwd)
order=${1:-$root/cmake/startup.order}
out=$root/build/order
# hex(), which the awk programs below are given in front of their own text.
hex=$(<"$root/cmake/hex.awk")
mkdir -p "$out"
# The levels whose variants lie before the shared start-up, farthest
# first, and after it, nearest first.  A level's run touches the shared
# start-up and its own group, and a v2 processor runs the baseline's
# variants of strlen, memset and strrchr too, so the groups that lie on
# either side keep each level's span near the shared one's (bench/README.md
# has the windows of each placement).
groups_before=${ORDER_GROUPS_BEFORE-v2 baseline}
groups_after=${ORDER_GROUPS_AFTER-v3 v4}

# The link map says which input section each address came from; it is a
# side file of the link and leaves the program's bytes as they are.
# Configure's own probe links write the map too, so main is linked last.
(cd "$root" && cmake --preset release -B "$out" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$out/main.map" >/dev/null &&
  rm -f "$out/main" &&
  cmake --build "$out" >/dev/null)
mapfile -t tool_flags <"$root/bench/compile_flags.txt"
c++ "${tool_flags[@]}" "$root/bench/trace.cpp" -o "$out/trace"
main=$out/main

# shellcheck source=bench/levels.sh
. "$root/bench/levels.sh"
mapfile -t here < <(levels_here)
# The environment that runs the program at LEVEL: none at the machine's own.
level_environment() {
  [[ -z ${level_tunables[$1]} ]] || echo "GLIBC_TUNABLES=${level_tunables[$1]}"
}

# The code, as offsets from the load address, in the order first run: once
# at each level that this machine runs, since the C library picks its
# string functions by the processor's features.
for level in "${here[@]}"; do
  # shellcheck disable=SC2046  # the assignment is one word or none
  "$out/trace" "$main" $(level_environment "$level") >"$out/code.$level"
done
# The data.  Lackey prints every load (L), store (S) and modify (M) after
# the instruction (I) that makes it.  Valgrind loads a position-independent
# program at an address of its own, which the first instruction, the entry
# point, gives away.  A run with the lowest level's GLIBC_TUNABLES adds
# what the C library's parsing of it touches.
# shellcheck source=/dev/null disable=SC2154  # the name comes from the facts
entry=$("$out/$(. "$out/facts.sh" && echo "$image_reader")" "$main" | awk '$1 == "entry" { print $2 }')
lowest=${here[${#here[@]} - 1]}
for level in "${here[0]}" "$lowest"; do
  # shellcheck disable=SC2046  # the assignment is one word or none
  env -i $(level_environment "$level") valgrind --tool=lackey --trace-mem=yes --log-file="$out/lackey" "$main" \
    </dev/null >/dev/null 2>&1
  awk -v entry="$entry" "$hex"'
    $1 == "I" && base == "" { split($2, a, ","); base = hex(a[1]) - hex(entry) }
    $1 ~ /^[LSM]$/ { split($2, a, ","); printf "%x\n", hex(a[1]) - base }
  ' "$out/lackey" >"$out/data.$level"
done

# The input sections of the ordered output sections, from the map, read as
# configure reads its probe's map when it chooses an order.
awk -f "$root/cmake/hex.awk" -f "$root/cmake/startup-sections.awk" "$out/main.map" | sort -n >"$out/sections"

# Each touched offset of the files named in turn to the section that holds
# it, kept at its first touch.
touched() {
  awk "$hex"'
    BEGIN { n = 0 }
    FILENAME == ARGV[1] { start[n] = $1; end[n] = $1 + $2; entry[n] = $3 " " $4; ++n; next }
    {
      offset = hex($1)
      low = 0; high = n - 1; found = -1
      while (low <= high) {
        mid = int((low + high) / 2)
        if (offset < start[mid]) { high = mid - 1 } else if (offset >= end[mid]) { low = mid + 1 } else { found = mid; break }
      }
      if (found >= 0 && !(found in taken)) { taken[found] = 1; print entry[found] }
    }
  ' "$out/sections" "$@"
}
for level in "${here[@]}"; do
  touched "$out/code.$level" >"$out/touched.$level"
done

# A string function that the C library resolves at start runs a variant
# of its own at each level: an archive member named after it, say
# memmove-evex-unaligned-erms.o, whose section glibc names after the
# instructions that it needs (.text.evex).  Those of whose members a run
# at some level ran one of a level above the baseline are the ones that
# the start-up reaches through a resolver; the link holds every variant
# that their resolvers may pick on any x86-64, and all of them are
# ordered, each level's together beside the start-up that every level
# shares, so that a processor of any level touches as few windows as one
# of another.  A variant that every level runs (glibc 2.41 calls the SSE2
# memset before it resolves anything) belongs to the shared start-up.
variant_member='^[^ ]+ \*/libc\.a:[a-z0-9_]+-[^(]+\.o\('
for level in "${here[@]}"; do
  grep -E "$variant_member" "$out/touched.$level" | sed -E "s/^[^ ]+ \\*\\/libc\\.a:([a-z0-9_]+)-.*/\\1 &/"
done | awk '$3 ~ /\.(ssse3|sse4|avx|evex)/ { print $1 }' | sort -u >"$out/dispatched"
if [[ ${#here[@]} -gt 1 && ! -s $out/dispatched ]]; then
  echo "bench/order.sh: no level ran a string function's variant above the baseline; the levels were not masked" >&2
  exit 1
fi
awk -v levels="${#here[@]}" '
  FILENAME == ARGV[1] { dispatched[$1] = 1; next }
  FILENAME != "-" { ran[$0] = ran[$0] + 1; next }
  {
    if (ran[$3 " " $4] == levels) next
    member = $4; sub(/^\*\/libc\.a:/, "", member)
    if (member == $4 || !match(member, /^[a-z0-9_]+-/)) next
    if (!(substr(member, 1, RLENGTH - 1) in dispatched)) next
    section = member; sub(/^[^(]*\(/, "", section)
    level = section ~ /\.(evex|avx512)/ ? "v4" : section ~ /\.avx/ ? "v3" : section ~ /\.(ssse3|sse4)/ ? "v2" : "baseline"
    print level, $3, $4
  }
' "$out/dispatched" "${here[@]/#/$out/touched.}" - <"$out/sections" >"$out/variants"

{
  cat <<'HEADER'
# The input sections that a run of the release main touches, in the order
# that it first touches them: its output section, then a linker script
# input section description.  Written by bench/order.sh; configure puts each
# at the front of its output section (cmake/startup-layout.cmake), and one
# that no longer matches is ignored.  The processor line names the
# processor that the trace ran on, the only one that the order is applied for.
HEADER
  # shellcheck source=/dev/null disable=SC2154  # the name comes from the facts
  echo "# Traced on $(. /etc/os-release && echo "$PRETTY_NAME"), with $("$(. "$out/facts.sh" && echo "$compiler")" --version | head -n 1),"
  echo "# at the levels $(paste -sd ' ' <<<"$(printf '%s\n' "${here[@]}")"); the variants of $(paste -sd ' ' "$out/dispatched") by level around the rest."
  echo "processor $(uname -m)"
  code=()
  data=()
  for level in "${here[@]}"; do
    code+=("$out/code.$level")
  done
  for level in "${here[0]}" "$lowest"; do
    data+=("$out/data.$level")
  done
  # The groups of the levels named after SIDE: the variants that a run here
  # picked nearest the shared start-up, the others farther.
  group() {
    local side=$1 level
    shift
    for level in "$@"; do
      echo "# x86-64 $level"
      awk -v level="$level" '$1 == level { print $2, $3 }' "$out/variants" |
        awk -v side="$side" 'FILENAME != "-" { ran[$0] = 1; next } { print (($0) in ran) == (side == "before"), NR, $0 }' \
          "${here[@]/#/$out/touched.}" - |
        sort -n -k1,1 -k2,2 | cut -d' ' -f3-
    done
  }
  # shellcheck disable=SC2086  # lists of levels
  group before $groups_before
  # The shared start-up: the machine's own run, its data, then what the
  # runs at the other levels add.
  touched "$out/code.${here[0]}" "${data[@]}" "${code[@]:1}" | awk 'FILENAME == ARGV[1] { v[$2 " " $3] = 1; next } !(($0) in v)' "$out/variants" -
  # shellcheck disable=SC2086  # lists of levels
  group after $groups_after
} >"$order.new"
mv "$order.new" "$order"
echo "bench/order.sh: $(grep -vc '^#\|^processor ' "$order") input sections in $order" >&2
