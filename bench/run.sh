#!/usr/bin/env bash
# bench/run.sh: measure the release binary's start-up against its references.
#
# Usage: bench/run.sh [ROUNDS]   (default 2000, at least 1000)
# Builds the release preset and its references, then prints one table: each
# program's user-space instructions, median wall time and page faults over
# ROUNDS runs started in turn, and median resident memory at exit, each with
# its ratio to /bin/true.  Every program runs with an empty environment but
# one row, which shows what 50 variables cost.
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
release_runtime=$(
  # shellcheck source=/dev/null disable=SC2154  # runtime comes from the facts
  source "$root/build/release/facts.sh" && printf '%s\n' "$runtime"
)
# The program as it is installed: stripped, which must change nothing at start.
cmake --install "$root/build/release" --strip --prefix "$out/prefix" >/dev/null
# The same release with libstdc++, the runtime that a machine without
# libc++-dev gets.
(cd "$root" && cmake --preset release -B "$out/libstdc++" -DMAIN_CXX_RUNTIME=libstdc++ >/dev/null &&
  cmake --build "$out/libstdc++" >/dev/null)
# The plain build that a C++ programmer gets without trying, and the same two
# calls in C, linked statically: the floor without the C++ runtime.
c++ -O2 "$root/main.cpp" -o "$out/plain"
cc -O2 -static "$root/bench/reference.c" -o "$out/static-c"
c++ -O2 -std=c++17 -Wall -Wextra "$root/bench/spawn.cpp" -o "$out/spawn"

# Single-stepping the plain build's two million instructions would take
# minutes, so callgrind counts it.  Callgrind adds its own preload library
# to a dynamic program, so this count is somewhat high; it is marked so.
plain_count=$(env -i valgrind --tool=callgrind --callgrind-out-file=/dev/null "$out/plain" 2>&1 >/dev/null </dev/null |
  sed -n 's/.*Collected : //p')
[[ -n $plain_count ]] || { echo "bench/run.sh: callgrind gave no count" >&2; exit 1; }

main=$root/build/release/main
rows=(
  "/bin/true=/bin/true=0=step"
  "plain c++ -O2=$out/plain=0=$plain_count"
  "static C=$out/static-c=0=step"
)
# busybox's static true, where Debian's busybox-static is installed; busybox
# picks its applet by the name that it is started under.
if file -L /bin/busybox 2>/dev/null | grep -q 'statically linked'; then
  ln -sf /bin/busybox "$out/true"
  rows+=("busybox true=$out/true=0=step")
fi
rows+=(
  "main, $release_runtime=$main=0=step"
  "main, libstdc++=$out/libstdc++/main=0=step"
  "installed, stripped=$out/prefix/bin/main=0=step"
  "main, 50 vars=$main=50=step"
)
echo "$(date -u +%Y-%m-%d), $(uname -sm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $rounds rounds"
"$out/spawn" "$rounds" "${rows[@]}"
