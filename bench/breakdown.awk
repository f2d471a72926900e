# breakdown.awk: the phases of each traced start, from a tracefs trace, as medians per program.
#
# Reads the trace that bench/breakdown.sh takes: the events of one process
# that starts programs with posix_spawn, and of its children.  A phase is
# the time between two events of a child; a page fault's kind is read from
# its error code and from the events that the kernel emits while handling
# it (a page allocated, a file page looked up, neighbouring pages mapped).
# Prints one table in markdown, a column per program, in µs and counts,
# with a row for the time in each system call that a program makes between
# exec and exit_group, named where it is one of x86-64's that these
# programs make.  Run after cmake/hex.awk, which gives hex().

# Whether bit B (1, 2, 4, 8, 16) is set in V.
function bit(v, b) { return int(v / b) % 2 }

# Adds VALUE to the list of METRIC for PROGRAM, keeping the metrics in the
# order that they are first seen.
function note(program, metric, value) {
  if (!((program, metric) in count)) {
    count[program, metric] = 0
    if (!(metric in known)) { known[metric] = 1; metrics[++metric_count] = metric }
  }
  values[program, metric, ++count[program, metric]] = value
}

function median(program, metric,    n, i, j, t, a) {
  n = count[program, metric]
  if (n == 0) return 0
  for (i = 1; i <= n; ++i) a[i] = values[program, metric, i]
  for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}

# Gives the fault that PID was handling its kind, once its events are over.
function close_fault(pid,    code, kind) {
  if (!(pid in fault)) return
  code = fault[pid]
  if (bit(code, 1) && bit(code, 2)) kind = "faults: copy on write of a page that a read mapped"
  else if (bit(code, 2)) kind = file_event[pid] ? "faults: copy on write of a file page" : "faults: anonymous zero-fill"
  else if (file_event[pid]) kind = bit(code, 16) ? "faults: code, read from the file" : "faults: data, read from the file"
  else kind = "faults: read with no file page (vvar, vDSO, zero page)"
  faults[pid, kind]++
  faults[pid, "faults: all, in user space"]++
  delete fault[pid]
  delete file_event[pid]
}

BEGIN {
  split("10 mprotect 12 brk 89 readlink 102 getuid 157 prctl 158 arch_prctl 186 gettid 218 set_tid_address " \
        "267 readlinkat 273 set_robust_list 302 prlimit64 318 getrandom 334 rseq", pairs, " ")
  for (i = 1; i in pairs; i += 2) call_name[pairs[i]] = pairs[i + 1]
}

/^#/ { next }
{
  for (k = 1; k <= NF && $k !~ /^\[[0-9]+\]$/; ++k) {}
  if (k > NF) next
  task = $(k - 1)
  pid = task
  sub(/.*-/, "", pid)
  time = $(k + 2)
  sub(/:$/, "", time)
  time *= 1000000
  event = $(k + 3)
  sub(/:$/, "", event)
}
event == "sched_switch" {
  match($0, /prev_pid=[0-9]+/)
  from = substr($0, RSTART + 9, RLENGTH - 9)
  match($0, /next_pid=[0-9]+/)
  to = substr($0, RSTART + 9, RLENGTH - 9)
  if (from in exec_at) {
    left[from] = time
    if ($0 ~ /prev_state=[ZX]/) end_at[from] = time
  }
  if (to in left) { off[to] += time - left[to]; delete left[to] }
  next
}
event == "sched_process_exec" {
  match($0, /filename=[^ ]+/)
  program[pid] = substr($0, RSTART + 9, RLENGTH - 9)
  sub(/.*\//, "", program[pid])
  if (!(program[pid] in seen)) { seen[program[pid]] = 1; programs[++program_count] = program[pid] }
  loaded_at[pid] = time
  next
}
event != "mm_page_alloc" && event !~ /^mm_filemap_/ && event != "tlb_flush" { close_fault(pid) }
event == "sys_enter" {
  number = $(k + 5)
  if (number == 59) { exec_at[pid] = time; phase[pid] = "exec" }
  else if (number == 231) { exit_at[pid] = time; phase[pid] = "exit" }
  call[pid] = number
  call_at[pid] = time
  next
}
event == "sys_exit" {
  number = $(k + 5)
  if (number == 59 && phase[pid] == "exec") { user_at[pid] = time; phase[pid] = "user" }
  else if (phase[pid] == "user" && call[pid] == number) {
    in_calls[pid] += time - call_at[pid]
    calls[pid]++
    named = number in call_name ? call_name[number] : "number " number
    in_call[pid, named] += time - call_at[pid]
    if (!(named in call_seen)) { call_seen[named] = 1; call_list[++call_count] = named }
  }
  next
}
event == "sched_prepare_exec" { prepare_at[pid] = time; next }
event == "exit_mmap" { unmapped_at[pid] = time; next }
event == "page_fault_user" && phase[pid] == "user" {
  match($0, /error_code=0x[0-9a-f]+/)
  fault[pid] = hex(substr($0, RSTART + 11, RLENGTH - 11))
  next
}
event == "mm_page_alloc" && phase[pid] == "exec" { allocated[pid, "pages allocated: during exec"]++; next }
event == "mm_page_alloc" && phase[pid] ~ /^(user|exit)$/ { allocated[pid, "pages allocated: after exec"]++; next }
event ~ /^mm_filemap_/ && (pid in fault) { file_event[pid] = 1; next }
END {
  for (pid in end_at) {
    if (!(pid in program) || !(pid in unmapped_at) || !(pid in exit_at) || !(pid in prepare_at)) continue
    p = program[pid]
    note(p, "exec: execve to its point of no return", prepare_at[pid] - exec_at[pid])
    note(p, "exec: the program mapped (to sched_process_exec)", loaded_at[pid] - prepare_at[pid])
    note(p, "exec: back to user space", user_at[pid] - loaded_at[pid])
    note(p, "user space: start-up, main, exit handlers", exit_at[pid] - user_at[pid])
    note(p, "of which in system calls", in_calls[pid] + 0)
    note(p, "system calls", calls[pid] + 0)
    note(p, "exit: exit_group to the end of exit_mmap", unmapped_at[pid] - exit_at[pid])
    note(p, "exit: the rest, to the last switch away", end_at[pid] - unmapped_at[pid])
    note(p, "all: execve to the last switch away", end_at[pid] - exec_at[pid])
    note(p, "of which off the processor", off[pid] + 0)
    split("faults: code, read from the file;faults: data, read from the file;" \
          "faults: copy on write of a page that a read mapped;faults: copy on write of a file page;" \
          "faults: anonymous zero-fill;faults: read with no file page (vvar, vDSO, zero page);" \
          "faults: all, in user space;pages allocated: during exec;pages allocated: after exec", kinds, ";")
    for (i = 1; i in kinds; ++i) note(p, kinds[i], faults[pid, kinds[i]] + allocated[pid, kinds[i]])
    for (i = 1; i <= call_count; ++i) note(p, "in " call_list[i], in_call[pid, call_list[i]] + 0)
  }
  if (metric_count == 0) { print "breakdown.awk: no complete start in the trace" > "/dev/stderr"; exit 1 }
  line = "| median of " count[programs[1], metrics[1]] " starts (µs, counts) |"
  rule = "|---|"
  for (i = 1; i <= program_count; ++i) { line = line " " programs[i] " |"; rule = rule "---:|" }
  print line
  print rule
  for (m = 1; m <= metric_count; ++m) {
    line = "| " metrics[m] " |"
    for (i = 1; i <= program_count; ++i) line = line sprintf(" %.0f |", median(programs[i], metrics[m]))
    print line
  }
}
