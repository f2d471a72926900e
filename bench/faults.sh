#!/usr/bin/env bash
# bench/faults.sh: where a program's page faults fall, by section and mapping.
#
# Usage: bench/faults.sh [--level LEVEL] PROGRAM [RUNS]   (default 9 runs)
# Runs PROGRAM with an empty environment under perf record, which samples
# every page fault with its address through the kernel's software event and
# does not trace the program: a single-stepped run would fault code in on
# the tracer's account instead.  Prints, for each place of the program's
# file (headers, each section, RELRO as one) and each other mapping (heap,
# stack, vDSO), the median number of faults over RUNS runs.  --level runs
# it as on a lesser x86-64 (v3, v2, baseline; bench/levels.sh): only
# GLIBC_TUNABLES is set, which masks the processor's features and which
# the C library's start parses, at a cost of its own.  Needs perf
# (Debian's linux-perf); the program is read by the release build's
# read-image, which configure makes, so the release preset is configured
# first.
set -euo pipefail
# The tools' words are read, so they must not be translated.
export LC_ALL=C
unset LANGUAGE

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/levels.sh
. "$root/bench/levels.sh"
environment=()
if [[ ${1:-} == --level ]]; then
  level=${2:-}
  if ! levels_here | grep -qx -- "$level"; then
    echo "bench/faults.sh: this machine runs the levels $(levels_here | paste -sd ' '), not '$level'" >&2
    exit 2
  fi
  [[ -z ${level_tunables[$level]} ]] || environment=("GLIBC_TUNABLES=${level_tunables[$level]}")
  shift 2
fi
program=$1
runs=${2:-9}
(cd "$root" && cmake --preset release >/dev/null)
# shellcheck source=/dev/null disable=SC2154  # the name comes from the facts
read=$("$root/build/release/$(. "$root/build/release/facts.sh" && echo "$image_reader")" "$program")
# hex(), which the awk programs below are given in front of their own text.
hex=$(<"$root/cmake/hex.awk")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The program's places, as offsets from its load address: RELRO first,
# since its sections are one place to the loader, then every allocated
# section, then the headers.
{
  awk '$1 == "relro" { print $2, $2 "+" $3, "RELRO" }' <<<"$read"
  awk '$1 == "section" && $3 != "0x0" { print $3, $3 "+" $4, $2 }' <<<"$read"
  echo "0 0+0x1000 headers"
} >"$scratch/places"

for ((run = 0; run < runs; ++run)); do
  # perf hands its environment to the program, which starts under it alone.
  env -i "${environment[@]}" perf record -q -e page-faults -c 1 -d -o "$scratch/perf.data" "$program" >/dev/null 2>&1 </dev/null
  perf script -i "$scratch/perf.data" --show-mmap-events -F addr 2>/dev/null |
    awk -v run="$run" -v file="$(realpath "$program")" "$hex"'
      # A mapping: [start(length) @ offset ...]: protection path
      BEGIN { m = 0; f = 0 }
      /PERF_RECORD_MMAP/ {
        match($0, /\[0x[0-9a-f]+\(0x[0-9a-f]+\)/)
        span = substr($0, RSTART + 1, RLENGTH - 2); split(span, p, "(")
        name = $NF
        if (name == file && (base == "" || hex(p[1]) < base)) base = hex(p[1])
        maps[m, "from"] = hex(p[1]); maps[m, "to"] = hex(p[1]) + hex(p[2]); maps[m, "name"] = name; ++m
        next
      }
      # A fault, kept until every mapping is known.
      NF == 1 { faults[f++] = hex($1) }
      # Each fault with its run, its address, the load address, and the
      # mapping that holds it, the latest one first: the heap starts as an
      # anonymous mapping and is named [heap] once it grows.
      END {
        for (j = 0; j < f; ++j) {
          mapping = "unmapped"
          for (i = m - 1; i >= 0; --i) if (faults[j] >= maps[i, "from"] && faults[j] < maps[i, "to"]) { mapping = maps[i, "name"]; break }
          printf "%d %.0f %.0f %s\n", run, faults[j], base, mapping
        }
      }
' >>"$scratch/faults"
done

# Each fault to its place, then the median count of each place over the runs.
awk -v runs="$runs" -v file="$(realpath "$program")" "$hex"'
  BEGIN { n = 0 }
  FILENAME == ARGV[1] { split($2, e, "+"); from[n] = hex($1); to[n] = hex(e[1]) + hex(e[2]); name[n] = $3; ++n; next }
  {
    offset = $2 - $3; place = ""
    for (i = 0; i < n && place == ""; ++i) if (offset >= from[i] && offset < to[i]) place = name[i]
    if (place == "") place = ($4 == file ? "(file, between sections)" : $4 == "//anon" ? "(anonymous)" : $4)
    count[place, $1]++; places[place] = 1
  }
  END {
    for (place in places) {
      m = 0
      for (r = 0; r < runs; ++r) v[r] = count[place, r] + 0
      for (i = 0; i < runs; ++i) for (j = i + 1; j < runs; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      printf "%-22s %3d\n", place, v[int(runs / 2)]
    }
  }
' "$scratch/places" "$scratch/faults" | sort -k2,2nr -k1,1
for ((run = 0; run < runs; ++run)); do
  awk -v run="$run" '$1 == run' "$scratch/faults" | wc -l
done | sort -n | awk '{ v[NR] = $1 } END { printf "%-22s %3d\n", "all (median run)", v[int((NR + 1) / 2)] }'
