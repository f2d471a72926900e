// child: run a program as a child process in a chosen setting and collect what it did.

#pragma once

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "confine/filter.hpp"

namespace harness {

// What the child's standard input is connected to.
enum class Input {
  closed,      // no descriptor 0 at all
  dev_null,    // /dev/null
  empty_pipe,  // a pipe already at end of file
  pending,     // a pipe holding Setting::pending, its writer gone
  idle_pipe,   // a pipe whose writer stays open and never writes
};

// What the child's standard output or error is connected to.
enum class Output {
  pipe,         // a pipe whose contents are collected
  closed,       // no descriptor at all
  dev_full,     // /dev/full: every write fails with ENOSPC
  broken_pipe,  // a pipe whose reader has gone: a write raises SIGPIPE
  file,         // a regular file, collected afterwards (so RLIMIT_FSIZE applies)
};

// Long enough for a slow start under valgrind; a program that waits for
// something is still caught, only later.
constexpr std::chrono::seconds default_timeout{10};

struct Limit {
  int resource = 0;
  rlim_t value = 0;
};

struct Setting {
  // The whole argument vector, argv[0] included; empty means argc 0.
  std::vector<std::string> argv{"main"};
  // What the row puts in the environment.  The child's environment is
  // made from nothing but these and the settings that a sanitized build
  // must carry (see environment()), never from the test runner's, so that
  // no variable of the runner's can change a verdict.
  std::vector<std::string> env;
  Input in = Input::dev_null;
  Output out = Output::pipe;
  Output err = Output::pipe;
  std::string pending;        // the bytes waiting on Input::pending
  std::vector<Limit> limits;  // set in the child just before exec
  std::string root;           // chroot here before exec, when not empty
  // The working directory, in the root, when not empty; a relative path of
  // the program is taken from here, as a shell takes it.
  std::string dir;
  // Standard input, output and error all on one new pseudo-terminal, its
  // controlling terminal, instead of in, out and err; Setting::pending is
  // typed at it beforehand, and Outcome::out is what it showed.
  bool terminal = false;
  // A fourth descriptor, 3, inherited as a shell's `3<>FILE` hands one
  // on: a regular file of a few bytes, open for reading and writing, its
  // offset inside it.
  bool inherits_file = false;
  // Run under a seccomp filter, installed last before exec, that kills the
  // process on any system call but the few that a static C and C++
  // start-up makes (see confine/filter.hpp).
  bool confined = false;
  // What the filter allows this run alone, beyond the start-up's calls: a
  // call that a correct program makes only in this setting, such as the C
  // library's own warning about it.
  std::vector<confine::Rule> also_allowed;
  // The program is started through a program that leaves processes of its
  // own running after it, holding its descriptors (see Way::lingers): what
  // outlives the program is then neither looked for nor ended.
  bool starter_lingers = false;
  // Run in a room of its own, watched for what it leaves in the kernel and
  // does to its parent (see watch.hpp).
  bool watched = false;
  // In a room, on Setting::terminal: the program in a process group of its
  // own that is not the terminal's foreground one, as a shell starts a
  // background job.
  bool background = false;
  std::chrono::milliseconds timeout = default_timeout;
};

// At most this much of each collected output is kept: enough to show what
// went wrong, and a bound on the memory that a flood of output can take.
constexpr std::size_t kept_output = std::size_t{64} * 1024;

// The settings of a terminal that a program can change: its mode (echo,
// line editing, the special characters, the speeds) and its window size.
struct TerminalState {
  termios mode{};
  winsize size{};
};

struct Outcome {
  bool timed_out = false;
  int status = 0;        // as waitpid reports it
  std::string out;       // the first kept_output bytes of a collected standard output
  std::string err;       // the same for standard error
  bool out_cut = false;  // more reached standard output than was kept
  bool err_cut = false;  // the same for standard error
  std::string unread;    // what was left of Setting::pending after the run, on a pipe or terminal
  // On Setting::terminal, its settings as the program found them and as it left them.
  std::optional<TerminalState> terminal_before;
  std::optional<TerminalState> terminal_after;
  // What the program left behind once it was reaped, each said in a
  // sentence: a descendant still running, an output pipe that a descendant
  // still holds open, a terminal that no longer passes output, an
  // inherited descriptor's open file changed (see plumbing.hpp), a limit of
  // the harness's changed or a line in the kernel's log, and in a room what
  // it left there or did to its parent (see watch.hpp).
  std::vector<std::string> left_behind;
  // What the run cost, as wait4 reports it for the process started: the
  // emulator's, where the target's programs are started through one.
  std::chrono::microseconds user_time{};
  std::chrono::microseconds system_time{};
  long peak_kib = 0;  // the largest resident size, ru_maxrss
  // The resident size that the process already had at its exec: the pages
  // that fork copied from the harness, which the kernel counts in
  // peak_kib too, so that peak_kib shows the program's own only above it.
  long harness_kib = 0;

  [[nodiscard]] std::string describe() const;
};

// Runs the program at PATH in SETTING and waits for it, at most
// SETTING.timeout, after which it is killed and reported as timed out,
// however much it writes meanwhile.  The program meets the setting that a
// shell gives: its standard input blocks, every signal is at its default
// and none is blocked, whatever the test runner ignores or blocks.
// Throws std::system_error when the setting cannot be made or the program
// cannot be started, so that a broken harness is never mistaken for a
// verdict on the program.
Outcome run(const std::string &path, const Setting &setting);

// Runs a program built for the build's target as run() does, but started
// as the build starts its target's programs (see launcher.hpp): natively,
// or through its emulator.  A setting that the way of starting cannot pass
// on to the program, and so would test the emulator instead, is refused
// with std::invalid_argument; the rows ask first (see fixture.hpp).
Outcome run_target(const std::string &path, const Setting &setting);

// The environment that a child is given for a row that adds ADDED: the
// sanitizers' settings of the test's own environment when the build is
// sanitized, so that the child's sanitizer behaves as the suite's does,
// then ADDED.  Valgrind needs nothing here: when it follows the suite into
// an exec it adds its own preloads to the new program's environment.
std::vector<std::string> environment(const std::vector<std::string> &added);

}  // namespace harness
