#!/usr/bin/env bash
# bench/order.sh: regenerate a start-up order from a trace of the release binary.
#
# Usage: bench/order.sh [FILE]   (default cmake/startup.order)
# Builds the release preset into build/order with a link map, runs the
# program once single-stepped (bench/trace.cpp) for the code it executes,
# and once under valgrind's lackey for the data it reads and writes, and
# writes every input section of .text, .rodata, .data and .bss that the run
# touches, in the order that it first touches them, to FILE.  Each Debian
# release has an order of its own, cmake/startup*.order, since its C
# library and C++ runtime start up through other sections; configure takes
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

# The link map says which input section each address came from; it is a
# side file of the link and leaves the program's bytes as they are.
# Configure's own probe links write the map too, so main is linked last.
(cd "$root" && cmake --preset release -B "$out" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$out/main.map" >/dev/null &&
  rm -f "$out/main" &&
  cmake --build "$out" >/dev/null)
mapfile -t tool_flags <"$root/bench/compile_flags.txt"
c++ "${tool_flags[@]}" "$root/bench/trace.cpp" -o "$out/trace"
main=$out/main

# The code, as offsets from the load address, in the order first run.
"$out/trace" "$main" >"$out/code"
# The data.  Lackey prints every load (L), store (S) and modify (M) after
# the instruction (I) that makes it.  Valgrind loads a position-independent
# program at an address of its own, which the first instruction, the entry
# point, gives away.
env -i valgrind --tool=lackey --trace-mem=yes --log-file="$out/lackey" "$main" </dev/null >/dev/null 2>&1
# shellcheck source=/dev/null disable=SC2154  # the name comes from the facts
entry=$("$out/$(. "$out/facts.sh" && echo "$image_reader")" "$main" | awk '$1 == "entry" { print $2 }')
awk -v entry="$entry" "$hex"'
  $1 == "I" && base == "" { split($2, a, ","); base = hex(a[1]) - hex(entry) }
  $1 ~ /^[LSM]$/ { split($2, a, ","); printf "%x\n", hex(a[1]) - base }
' "$out/lackey" >"$out/data"

# The input sections of the ordered output sections, from the map, read as
# configure reads its probe's map when it chooses an order.
awk -f "$root/cmake/hex.awk" -f "$root/cmake/startup-sections.awk" "$out/main.map" | sort -n >"$out/sections"

# Each touched offset in turn, code first, to the section that holds it,
# kept at its first touch.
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
  echo "# Traced on $(. /etc/os-release && echo "$PRETTY_NAME"), with $("$(. "$out/facts.sh" && echo "$compiler")" --version | head -n 1)."
  echo "processor $(uname -m)"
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
  ' "$out/sections" "$out/code" "$out/data"
} >"$order.new"
mv "$order.new" "$order"
echo "bench/order.sh: $(grep -vc '^#\|^processor ' "$order") input sections in $order" >&2
