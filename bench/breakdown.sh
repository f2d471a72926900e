#!/usr/bin/env bash
# bench/breakdown.sh: where the release's start-up and busybox's true spend their time, kernel side included.
#
# Usage: bench/breakdown.sh [ROUNDS]   (default 200; as root, with tracefs mounted)
# Starts the release main and busybox's static true in turn, ROUNDS times
# each, on one core, with the kernel's events of those processes traced in
# a tracefs instance of this script's own: system calls, page faults with
# what the kernel did for them, exec's stages, the end of exit_mmap and the
# scheduler's switches.  Prints the medians of each phase and count
# (bench/breakdown.awk).  Function tracing needs no more than this, and is
# not assumed.  Every event costs time of its own, so a program with more
# faults is slowed more by the tracing: compare the phases, and take the
# wall time from bench/run.sh.
set -euo pipefail
export LC_ALL=C
unset LANGUAGE

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
rounds=${1:-200}
tracefs=/sys/kernel/tracing
if [[ ! -d $tracefs/instances ]]; then
  echo "bench/breakdown.sh: no tracefs at $tracefs (mount -t tracefs nodev $tracefs, as root)" >&2
  exit 1
fi
no_reference() {
  echo "bench/breakdown.sh: no statically linked busybox on PATH; install Debian's busybox-static" >&2
  exit 1
}
busybox_program=$(command -v busybox || true)
[[ -n $busybox_program ]] || no_reference
mkdir -p "$out"
(cd "$root" && cmake --preset release && cmake --build build/release) >"$out/breakdown-build.log" 2>&1 ||
  { cat "$out/breakdown-build.log" >&2; exit 1; }
# A static program names no loader, as the release's read-image reads it.
# shellcheck source=/dev/null disable=SC2154  # the name comes from the facts
headers=$("$root/build/release/$(. "$root/build/release/facts.sh" && echo "$image_reader")" "$busybox_program") ||
  no_reference
! grep -q '^loader ' <<<"$headers" || no_reference
mapfile -t tool_flags <"$root/bench/compile_flags.txt"
c++ "${tool_flags[@]}" "$root/bench/spawn.cpp" -o "$out/spawn"
ln -sf "$busybox_program" "$out/true"

instance=$tracefs/instances/main-breakdown-$$
mkdir "$instance"
trap 'echo 0 >"$instance/tracing_on"; echo 0 >"$instance/events/enable"; rmdir "$instance"' EXIT
echo 0 >"$instance/tracing_on"
echo 65536 >"$instance/buffer_size_kb"
echo 1 >"$instance/options/event-fork"
for event in raw_syscalls/sys_enter raw_syscalls/sys_exit exceptions/page_fault_user sched/sched_prepare_exec \
  sched/sched_process_exec sched/sched_switch mmap/exit_mmap kmem/mm_page_alloc filemap/mm_filemap_fault \
  filemap/mm_filemap_map_pages tlb/tlb_flush; do
  echo 1 >"$instance/events/$event/enable"
done
# The counts are given, so that nothing is single-stepped; the tracing is
# on for the timed rounds only.
taskset -c "$(cut -d- -f1 /sys/devices/system/cpu/online)" \
  "$out/spawn" --trace "$instance" "$rounds" 1 "main=$root/build/release/main=0=0" "busybox true=$out/true=0=0" >/dev/null
awk -f "$root/cmake/hex.awk" -f "$root/bench/breakdown.awk" "$instance/trace"
