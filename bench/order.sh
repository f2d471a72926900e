#!/usr/bin/env bash
# bench/order.sh: regenerate cmake/startup.order from a trace of the release binary.
#
# Usage: bench/order.sh
# Builds the release preset into build/order with a link map, runs the
# program once single-stepped (bench/trace.cpp) for the code it executes,
# and once under valgrind's lackey for the data it reads and writes, and
# writes every input section of .text, .rodata, .data and .bss that the run
# touches, in the order that it first touches them, to cmake/startup.order.
# Commit the new order with the change that made it stale: the build reads
# the committed file and never traces anything itself.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/order
mkdir -p "$out"

# The link map says which input section each address came from; it is a
# side file of the link and leaves the program's bytes as they are.
# Configure's own probe links write the map too, so main is linked last.
(cd "$root" && cmake --preset release -B "$out" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$out/main.map" >/dev/null &&
  rm -f "$out/main" &&
  cmake --build "$out" >/dev/null)
c++ -O2 -std=c++17 -Wall -Wextra "$root/bench/trace.cpp" -o "$out/trace"
main=$out/main

# The code, as offsets from the load address, in the order first run.
"$out/trace" "$main" >"$out/code"
# The data.  Lackey prints every load (L), store (S) and modify (M) after
# the instruction (I) that makes it.  Valgrind loads a position-independent
# program at an address of its own, which the first instruction, the entry
# point, gives away.
env -i valgrind --tool=lackey --trace-mem=yes --log-file="$out/lackey" "$main" </dev/null >/dev/null 2>&1
entry=$(readelf -h "$main" | sed -n 's/^ *Entry point address: *0x//p')
awk -v entry="$entry" '
  function hex(s,    i, v) {
    sub(/^0x/, "", s); s = tolower(s); v = 0
    for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  $1 == "I" && base == "" { split($2, a, ","); base = hex(a[1]) - hex(entry) }
  $1 ~ /^[LSM]$/ { split($2, a, ","); printf "%x\n", hex(a[1]) - base }
' "$out/lackey" >"$out/data"

# The input sections of the ordered output sections, from the map: a line
# that starts with one space names an input section, followed on the same
# line or the next by its address, size and file.  Strings and constants
# that the linker merges across files are left out, since merging does not
# keep them where a script puts them.
awk '
  function hex(s,    i, v) {
    sub(/^0x/, "", s); s = tolower(s); v = 0
    for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  /^Linker script and memory map/ { mapped = 1; next }
  !mapped { next }
  /^[^ ]/ { output = $1; pending = ""; next }
  output !~ /^\.(text|rodata|data|bss)$/ { next }
  /^ [^ *]/ {
    if (NF >= 4 && $2 ~ /^0x/) { print_section($1, $2, $3, $4) } else if (NF == 1) { pending = $1 }
    next
  }
  pending != "" && NF >= 3 && $1 ~ /^0x/ && $2 ~ /^0x/ { print_section(pending, $1, $2, $3); pending = ""; next }
  { pending = "" }
  function print_section(name, address, size, file,    member) {
    if (hex(size) == 0 || name ~ /^\.rodata\.(str|cst)/) return
    member = ""
    if (match(file, /\(.*\)$/)) {
      member = ":" substr(file, RSTART + 1, RLENGTH - 2)
      file = substr(file, 1, RSTART - 1)
    }
    sub(/.*\//, "", file)
    printf "%d %d %s */%s%s(%s)\n", hex(address), hex(size), output, file, member, name
  }
' "$out/main.map" | sort -n >"$out/sections"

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
  echo "processor $(uname -m)"
  awk '
    function hex(s,    i, v) {
      sub(/^0x/, "", s); s = tolower(s); v = 0
      for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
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
} >"$root/cmake/startup.order.new"
mv "$root/cmake/startup.order.new" "$root/cmake/startup.order"
echo "bench/order.sh: $(grep -vc '^#\|^processor ' "$root/cmake/startup.order") input sections in cmake/startup.order" >&2
