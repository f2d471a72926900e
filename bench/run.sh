#!/usr/bin/env bash
# bench/run.sh: measure the release binary's start-up against its references.
#
# Usage: bench/run.sh [ROUNDS [RUNS]]   (default 2000 rounds, at least 1000; 5 runs)
#        bench/run.sh --summary RELEASE BUSYBOX <TABLES
#                                       the closing line alone, of the tables given
# Builds the release preset and its references, then prints one table: each
# program's user-space instructions, median wall time and page faults over
# ROUNDS runs started in turn, the median of RUNS such runs, and median
# resident memory at exit, each with its ratio to /bin/true; then each
# run's median wall time, and the release's wall time as a ratio to
# busybox's static true: the median of the runs' ratios, with their least
# and greatest.  Every program runs with an empty environment but one
# row, which shows what 50 variables cost.
# Instructions and memory come from traced runs, wall time and page faults
# from untraced ones only: single-stepping faults code pages in on the
# tracer's account, which would hide most of the program's own faults.
set -euo pipefail
# The tools' words are read, so they must not be translated.
export LC_ALL=C
unset LANGUAGE

# The closing line, from the two tables on standard input: the ratio of
# the rows RELEASE and BUSYBOX of the second table in each run, their median
# with their least and greatest, and the ratio of their page faults in the
# first.  The targets are ratios to busybox's true, each run's in that run.
summary() {
  awk -F'|' -v release="$1" -v busybox="$2" '
    /^$/ { ++table; next }
    { name = $2; gsub(/^ +| +$/, "", name) }
    table == 0 { faults[name] = $8 }
    table == 1 && (name == release || name == busybox) { for (i = 3; i < NF; ++i) wall[name, i] = $i; last = NF - 1 }
    END {
      n = 0
      for (i = 3; i <= last; ++i) ratio[n++] = wall[release, i] / wall[busybox, i]
      for (i = 1; i < n; ++i) for (j = i; j > 0 && ratio[j - 1] > ratio[j]; --j) { t = ratio[j]; ratio[j] = ratio[j - 1]; ratio[j - 1] = t }
      middle = n % 2 ? ratio[(n - 1) / 2] : (ratio[n / 2 - 1] + ratio[n / 2]) / 2
      printf "\n%s against %s: wall %.3fx, the median of %d runs (from %.3fx to %.3fx); page faults %.3fx\n",
             release, busybox, middle, n, ratio[0], ratio[n - 1], faults[release] / faults[busybox]
    }
  '
}
if [[ ${1:-} == --summary ]]; then
  summary "$2" "$3"
  exit
fi

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
rounds=${1:-2000}
runs=${2:-5}
if (( rounds < 1000 )); then
  echo "bench/run.sh: at least 1000 rounds, for a median worth quoting" >&2
  exit 2
fi
if (( runs < 3 )); then
  echo "bench/run.sh: at least 3 runs, for a spread worth quoting" >&2
  exit 2
fi
# busybox's static true is the reference that the targets are set against,
# so a table without it is no answer: say so before building anything but
# the reader that tells a static busybox.  busybox picks its applet by the
# name that it is started under.
no_reference() {
  echo "bench/run.sh: $1; install Debian's busybox-static, the static true that the start-up is measured against" >&2
  exit 1
}
busybox_program=$(command -v busybox || true)
[[ -n $busybox_program ]] || no_reference "no busybox on PATH"
mkdir -p "$out"

# Standard output is the table and nothing else: every build's output, its
# warnings on standard error among it, goes to a log, shown only when a
# build fails.
log=$out/build.log
: >"$log"
quietly() {
  (cd "$root" && "$@") >>"$log" 2>&1 || { cat "$log" >&2; echo "bench/run.sh: failed: $*" >&2; exit 1; }
}

quietly cmake --preset release
# What configure decided: the runtime, the order that the release is laid
# out in and the committed orders that it chose among; and its reader of
# programs.
# shellcheck source=/dev/null disable=SC2154  # the names come from the facts
release_facts=$(source "$root/build/release/facts.sh" &&
  printf '%s\n%s\n%s\n%s\n' "$runtime" "$startup_order" "$startup_orders" "$image_reader")
{
  read -r release_runtime
  read -r release_order
  read -r release_orders
  read -r reader
} <<<"$release_facts"
# A static program names no loader.
if ! headers=$("$root/build/release/$reader" "$busybox_program" 2>/dev/null); then
  no_reference "$busybox_program is not a program that read-image reads"
elif grep -q '^loader ' <<<"$headers"; then
  no_reference "$busybox_program is linked dynamically"
fi
quietly cmake --build "$root/build/release"

# The program as it is installed: stripped, which must change nothing at start.
quietly cmake --install "$root/build/release" --strip --prefix "$out/prefix"
# The release in the linker's default layout, without the start-up order.
quietly cmake --preset release -B "$out/default-layout" -DMAIN_STARTUP_ORDER=
quietly cmake --build "$out/default-layout"
# The release linked in each committed start-up order that configure chose
# among, the chosen one among them: what a stale order costs, beside a
# fresh one.
orders=()
IFS=';' read -r -a candidates <<<"$release_orders"
for order in "${candidates[@]}"; do
  name=$(basename "$order" .order)
  label="main, $name"
  [[ $order == "$release_order" ]] && label+=" (chosen)"
  quietly cmake --preset release -B "$out/$name" -DMAIN_STARTUP_ORDER="$order"
  quietly cmake --build "$out/$name"
  orders+=("$label=$out/$name/main=0=step")
done
# The same release with libstdc++, the runtime that a machine without
# libc++-dev gets; a release that has libstdc++ already is that row.
if [[ $release_runtime != libstdc++ ]]; then
  quietly cmake --preset release -B "$out/libstdc++" -DMAIN_CXX_RUNTIME=libstdc++
  quietly cmake --build "$out/libstdc++"
fi
# The plain build that a C++ programmer gets without trying, and the same two
# calls in C, linked statically: once as plain -static, which is not
# position-independent and so needs no self-relocation, and once hardened
# as the release is, a static PIE with full RELRO and packed relocations:
# the floor for main without the C++ runtime.
quietly c++ -O2 "$root/main.cpp" -o "$out/plain"
quietly cc -O2 -static "$root/bench/reference.c" -o "$out/static-c"
quietly cc -O2 -fPIE -static-pie -D_FORTIFY_SOURCE=3 -fstack-protector-strong -fstack-clash-protection \
  -fcf-protection=full -Wl,-z,relro,-z,now,-z,noexecstack,--gc-sections,-z,pack-relative-relocs \
  "$root/bench/reference.c" -o "$out/static-pie-c"
mapfile -t tool_flags <"$root/bench/compile_flags.txt"
quietly c++ "${tool_flags[@]}" "$root/bench/spawn.cpp" -o "$out/spawn"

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
  "static C, non-PIE=$out/static-c=0=step"
  "static-PIE C, hardened=$out/static-pie-c=0=step"
)
ln -sf "$busybox_program" "$out/true"
busybox="busybox true"
rows+=("$busybox=$out/true=0=step")
release="main, release ($release_runtime)"
rows+=(
  "$release=$main=0=step"
  "main, default layout=$out/default-layout/main=0=step"
)
rows+=("${orders[@]}")
if [[ $release_runtime != libstdc++ ]]; then
  rows+=("main, libstdc++=$out/libstdc++/main=0=step")
fi
rows+=(
  "installed, stripped=$out/prefix/bin/main=0=step"
  "main, 50 vars=$main=50=step"
)
# The processor that the figures are of: its model and, on x86-64, the
# level of its features and the variants of the string functions that the
# C library picked for it, which the release's start-up runs (a run of the
# release, single-stepped, mapped to the functions that its symbols name).
processor=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
picked=""
if [[ $(uname -m) == x86_64 ]]; then
  # shellcheck source=bench/levels.sh
  . "$root/bench/levels.sh"
  processor="$processor, x86-64 $(machine_level)"
  quietly c++ "${tool_flags[@]}" "$root/bench/trace.cpp" -o "$out/trace"
  "$out/trace" "$main" >"$out/code"
  hex=$(<"$root/cmake/hex.awk")
  picked=$(nm -S --defined-only "$main" | awk "$hex"'
    FILENAME == ARGV[1] {
      if (NF == 4 && $3 ~ /^[tT]$/ && $4 ~ /^__[a-z0-9]+_(sse|ssse3|avx|evex|erms)/ && !(hex($1) in name)) {
        name[hex($1)] = $4; end[hex($1)] = hex($1) + hex($2)
      }
      next
    }
    {
      offset = hex($1)
      for (a in name) if (offset >= a + 0 && offset < end[a] && !(a in seen)) { seen[a] = 1; order[++n] = name[a] }
    }
    END { for (i = 1; i <= n; ++i) printf "%s%s", (i > 1 ? " " : ""), order[i] }
  ' - "$out/code")
fi
echo "$(date -u +%Y-%m-%d), $(uname -sm), $(nproc) cores, $processor, $runs runs of $rounds rounds"
[[ -z $picked ]] || echo "string functions that the release ran: $picked"
tables=$("$out/spawn" "$rounds" "$runs" "${rows[@]}")
printf '%s\n' "$tables"
printf '%s\n' "$tables" | summary "$release" "$busybox"
