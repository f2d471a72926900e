#!/usr/bin/env bash
# bench/run.sh: measure the release binary's start-up against its references.
#
# Usage: bench/run.sh [ROUNDS]   (default 2000, at least 1000)
# Builds the release preset and three references, counts each one's
# user-space instructions with callgrind (exact from run to run), then times
# ROUNDS runs of each, started in turn, and prints one table of figures and
# their ratios to /bin/true.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
rounds=${1:-2000}
if (( rounds < 1000 )); then
  echo "bench/run.sh: at least 1000 rounds, for a median worth quoting" >&2
  exit 2
fi
mkdir -p "$out"

(cd "$root" && cmake --workflow --preset release >/dev/null)
# The plain build that a C++ programmer gets without trying, and the same two
# calls in C, linked statically: the floor without the C++ runtime.
c++ -O2 "$root/main.cpp" -o "$out/plain"
cc -O2 -static "$root/bench/reference.c" -o "$out/static-c"
c++ -O2 -std=c++17 -Wall -Wextra "$root/bench/spawn.cpp" -o "$out/spawn"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null </dev/null |
    sed -n 's/.*Collected : //p'
}

echo "$(date -u +%Y-%m-%d), $(uname -sm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $rounds rounds"
"$out/spawn" "$rounds" \
  "/bin/true=/bin/true=$(instructions /bin/true)" \
  "plain c++ -O2=$out/plain=$(instructions "$out/plain")" \
  "static C=$out/static-c=$(instructions "$out/static-c")" \
  "release main=$root/build/release/main=$(instructions "$root/build/release/main")"
