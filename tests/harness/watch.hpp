// watch: what a run leaves outside its own descriptors: in the kernel, in its parent, in the log.

#pragma once

#include <sys/resource.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/child.hpp"
#include "harness/descriptors.hpp"

namespace harness {

// Why this runner cannot give a program a room of its own (see keep()), or
// nothing when it can: a user namespace is what an unprivileged runner
// needs for the rest, and a plain root without one (as in a container that
// forbids them) cannot have it.  Asked once a process.
std::optional<std::string> room_refusal();

// The room of Setting::watched: in the forked child, which is then the
// keeper of the program and its parent.  The keeper takes a user, System V
// and POSIX IPC, network and mount namespace of its own, with its loopback
// up, and a session keyring of its own; it blocks every signal that can be
// blocked, notes what the program could leave (the IPC objects, the
// message queues, the keys in the keyrings that outlive a process, the
// network's counters, its own limits and pending signals), forks the
// program by BECOME, reaps it, noting a stop (SIGTTOU on a background job),
// and notes it all again.  What it noted, and the program's wait status,
// go to REPORT, a pipe that run() reads once the keeper ends (see
// read_room()).  On Setting::terminal the keeper leads a session with
// TERMINAL as its controlling one, so that its group, the program's unless
// the program starts as a background job, is the foreground.  Keys are
// compared keyring by keyring, not through /proc/keys, which would show
// the keyrings of every other run of the same user too.  Signals are
// counted in the keeper alone: the harness may have threads of its own,
// any of which a signal sent to it could reach.
// The program meets the room as it would meet a container:
// that cannot hide it, and needs not, since whatever it does there is
// seen.  Only async-signal-safe calls are made, into SPACE, which the
// parent sizes before the fork.  The keeper's own failure before the
// program starts goes to FAILURE as an errno, as the program's exec would.
[[noreturn]] void keep(const Setting &setting, int terminal, const std::function<void()> &become,
                       std::vector<char> &space, int report, int failure);

// The most that a room reports, for the parent to size its report pipe.
constexpr std::size_t room_report_size = std::size_t{256} * 1024;

// The size of SPACE: the report, and the keeper's scratch space.
std::size_t room_space();

// Once the keeper has ended: what it reported, each difference said in a
// sentence in Outcome::left_behind, and the program's own wait status in
// Outcome::status.  Nothing when the keeper was killed before its report.
void read_room(int report, Outcome &outcome);

// What every run, in a room or not, is watched for in this process and in
// the kernel's log, from before the program starts until it has ended.
class Watch {
 public:
  Watch();
  // The limits of this process, which the program can change (prlimit),
  // and the kernel's log, said in Outcome::left_behind when they changed.
  // The log is read where /dev/kmsg can be: a kernel that restricts it
  // (dmesg_restrict) lets only CAP_SYSLOG read it, so an unprivileged
  // runner there cannot see what a run writes to it, and its runs are
  // not watched for that.  A line that another process writes there while
  // the program runs, another row's program among them, is taken for the
  // program's: a correct program is failed only by a writer beside it.
  void compare(Outcome &outcome);

 private:
  std::array<rlimit, RLIM_NLIMITS> limits_{};
  Fd log_;
};

}  // namespace harness
