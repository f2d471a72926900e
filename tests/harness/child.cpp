// child: run a program as a child process in a chosen setting: fork, arrange, exec, wait and reap.

#include "harness/child.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "confine/filter.hpp"
#include "facts.hpp"
#include "harness/descriptors.hpp"
#include "harness/plumbing.hpp"
#include "harness/watch.hpp"

namespace harness {
namespace {

constexpr int poll_interval_ms = 5;      // how often a running child is looked at
constexpr int exec_failed_status = 127;  // what a shell reports for a command it cannot run

std::vector<char *> c_strings(const std::vector<std::string> &strings)
{
  std::vector<char *> out;
  out.reserve(strings.size() + 1);
  for (const std::string &s : strings) {
    out.push_back(
        const_cast<char *>(s.c_str()));  // NOLINT(cppcoreguidelines-pro-type-const-cast): execve's signature.
  }
  out.push_back(nullptr);
  return out;
}

// A terminal's own session, with the terminal as its controlling one, as
// a login shell gives its commands; otherwise a process group of its own,
// as a shell with job control gives each command.  Either way the group is
// the program's, and whatever it starts is in it.  False, with errno set,
// on failure.
bool own_group(const Setting &setting)
{
  if (setting.watched) {
    return !setting.background || setpgid(0, 0) == 0;  // the room's keeper has made the rest
  }
  if (setting.terminal) {
    return setsid() >= 0 && ioctl(STDIN_FILENO, TIOCSCTTY, 0) == 0;
  }
  return setting.starter_lingers || setpgid(0, 0) == 0;
}

// Puts the inherited file, if any, at descriptor 3, open across exec:
// dup2 onto itself would keep the close-on-exec flag that it was made
// with.  False, with errno set, on failure.
bool hand_on_inherited(const Plumbing &p)
{
  constexpr int inherited = 3;
  return p.inherited.get() < 0 ||
         ((p.inherited.get() == inherited || dup2(p.inherited.get(), inherited) >= 0) &&
          fcntl(inherited, F_SETFD, 0) == 0);
}

// Makes the forked child's surroundings; false, with errno set, on failure.
// Only async-signal-safe calls are made here.
bool arrange(const Setting &setting, const Plumbing &p, const sock_fprog *filter)
{
  // The test runner may ignore or block signals, and an ignored signal
  // stays ignored across exec; the program under test must meet the
  // defaults that a shell would give it.  The C library keeps a few
  // real-time signals for itself and refuses them, yet a runner may leave
  // them ignored (glibc's posix_spawn, which make and ninja start their
  // commands with, ignores the ones that have handlers), so those go to
  // the kernel itself: an action of zeros is the default on every Linux,
  // whose sigset takes the signals in 64-bit words.  An emulator may
  // refuse that too; what the child then meets is the suite's to judge.
  sigset_t none;
  if (sigemptyset(&none) != 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
    return false;
  }
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  alignas(8) static const std::array<unsigned char, 128> kernel_default{};
  constexpr long kernel_sigset_size = (NSIG - 1L + 63) / 64 * 8;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, &standard, nullptr) == 0) {
      continue;
    }
    if (errno != EINVAL) {
      return false;
    }
    syscall(SYS_rt_sigaction, sig, kernel_default.data(), nullptr, kernel_sigset_size);
  }

  for (int target = 0; target < 3; ++target) {
    const int source = p.child.at(static_cast<std::size_t>(target)).get();
    if (source < 0) {
      ::close(target);
    } else if (dup2(source, target) < 0) {
      return false;
    }
  }
  // Nothing but the three standard descriptors may reach the program,
  // whatever the test runner itself holds open.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    return false;
  }
  if (!hand_on_inherited(p)) {
    return false;
  }
  for (const Limit &limit : setting.limits) {
    const rlimit value{limit.value, limit.value};
    if (setrlimit(limit.resource, &value) != 0) {
      return false;
    }
  }
  if (!own_group(setting)) {
    return false;
  }
  if (!setting.root.empty() && (chroot(setting.root.c_str()) != 0 || chdir("/") != 0)) {
    return false;
  }
  if (!setting.dir.empty() && chdir(setting.dir.c_str()) != 0) {
    return false;
  }
  // Last, since from here on the filter allows nothing but exec and the
  // program's start-up.  No new privileges lets an unprivileged runner
  // install it, and keeps a set-user-ID program from escaping it.
  return filter == nullptr || (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                               syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, filter) == 0);
}

[[noreturn]] void become(const std::string &path, const Setting &setting, const Plumbing &p,
                         const sock_fprog *filter, char *const *argv, char *const *envp, int report)
{
  // The peak so far, all of it fork's copy of the harness, goes first, so
  // that the parent can tell the program's own peak from it (see Outcome).
  rusage copied{};
  getrusage(RUSAGE_SELF, &copied);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc's rusage puts each field in a union.
  const long copied_kib = copied.ru_maxrss;
  const ssize_t sent = ::write(report, &copied_kib, sizeof copied_kib);
  static_cast<void>(sent);
  if (arrange(setting, p, filter)) {
    execve(path.c_str(), argv, envp);
  }
  const int error = errno;
  // Nothing is left to do if even the report fails: the status says enough.
  const ssize_t reported = ::write(report, &error, sizeof error);
  static_cast<void>(reported);
  _exit(exec_failed_status);
}

// A started child that has not been reaped yet.  Should anything throw
// before it is, the child is killed and reaped here, so that no run
// outlives its test or is left a zombie.
class Running {
 public:
  explicit Running(pid_t pid) : pid_(pid) {}
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;
  Running(Running &&) = delete;
  Running &operator=(Running &&) = delete;
  ~Running()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  enum class Wait { no, until_it_ends };

  // Reaps the child if it has ended (with Wait::until_it_ends, once it has) and
  // returns true with its wait status in STATUS and what it cost in usage().
  bool reap(int &status, Wait wait)
  {
    for (;;) {
      const pid_t done = wait4(pid_, &status, wait == Wait::until_it_ends ? 0 : WNOHANG, &usage_);
      if (done == pid_) {
        pid_ = -1;
        return true;
      }
      if (done == 0) {
        return false;
      }
      if (errno != EINTR) {
        fail("waitpid");
      }
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const rusage &usage() const { return usage_; }
  [[nodiscard]] long harness_kib() const { return harness_kib_; }
  void set_harness_kib(long kib) { harness_kib_ = kib; }

  void kill_and_reap(int &status)
  {
    kill(pid_, SIGKILL);
    reap(status, Wait::until_it_ends);
  }

 private:
  pid_t pid_;
  rusage usage_{};
  long harness_kib_ = 0;
};

// While it lives, SIGCHLD is at its default in this process: a runner that
// ignores it would have the kernel reap every child at once, leaving
// waitpid nothing to report.
class ChildSignalDefault {
 public:
  ChildSignalDefault()
  {
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    if (sigaction(SIGCHLD, &standard, &saved_) != 0) {
      fail("sigaction");
    }
  }
  ChildSignalDefault(const ChildSignalDefault &) = delete;
  ChildSignalDefault &operator=(const ChildSignalDefault &) = delete;
  ChildSignalDefault(ChildSignalDefault &&) = delete;
  ChildSignalDefault &operator=(ChildSignalDefault &&) = delete;
  ~ChildSignalDefault() { sigaction(SIGCHLD, &saved_, nullptr); }

 private:
  struct sigaction saved_ = {};
};

// Forks and execs the program in its plumbing, on Setting::watched through
// its room's keeper, whose report is then ROOM; returns it once it is running.
Running &start(const std::string &path, const Setting &setting, Plumbing &p, std::optional<Running> &child,
               Fd &room)
{
  std::vector<char *> argv = c_strings(setting.argv);
  const std::vector<std::string> env_strings = environment(setting.env);
  std::vector<char *> envp = c_strings(env_strings);
  char *const *env = envp.data();
  Pipe report = pipe_or_fail();
  // Made here, since the child may only make async-signal-safe calls.  The
  // filter lets the child make its exec, with this very path, and report
  // its failure, so that a broken harness is not read as a killed program.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the filter sees the address as a number.
  const confine::Harness own{reinterpret_cast<std::uintptr_t>(path.c_str()), report.write.get()};
  std::vector<sock_filter> filter =
      setting.confined ? confine::filter(own, setting.also_allowed) : std::vector<sock_filter>{};
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};

  const std::function<void()> program_start = [&] {
    become(path, setting, p, setting.confined ? &program : nullptr, argv.data(), env, report.write.get());
  };
  std::vector<char> space;
  Pipe room_report;
  if (setting.watched) {
    space.resize(room_space());
    room_report = pipe_or_fail();
    if (fcntl(room_report.write.get(), F_SETPIPE_SZ, static_cast<int>(room_report_size)) < 0) {
      fail("F_SETPIPE_SZ");
    }
  }
  const pid_t pid = fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    if (setting.watched) {
      keep(setting, p.child[0].get(), program_start, space, room_report.write.get(), report.write.get());
    }
    program_start();
    _exit(exec_failed_status);
  }
  room_report.write.close();
  room = std::move(room_report.read);
  Running &running = child.emplace(pid);
  for (Fd &fd : p.child) {
    fd.close();
  }
  p.inherited.close();
  report.write.close();

  // The report pipe carries the child's peak before exec, then closes on a
  // successful exec or carries errno.
  long copied_kib = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read.get(), &copied_kib, sizeof copied_kib);
  } while (got < 0 && errno == EINTR);
  running.set_harness_kib(copied_kib);
  int error = 0;
  do {
    got = ::read(report.read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    errno = error;
    fail(("starting " + path).c_str());
  }
  return running;
}

// Collects the program's output pipes until it ends or TIMEOUT passes, when
// it is killed.
void await(Running &child, std::chrono::milliseconds timeout, Plumbing &p, Outcome &outcome)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::array<pollfd, 2> watch{{{p.out_read.get(), POLLIN, 0}, {p.err_read.get(), POLLIN, 0}}};
    if (poll(watch.data(), watch.size(), poll_interval_ms) < 0 && errno != EINTR) {
      fail("poll");
    }
    drain_outputs(p, outcome);
    if (child.reap(outcome.status, Running::Wait::no)) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill_and_reap(outcome.status);
      outcome.timed_out = true;
      return;
    }
  }
}

// While it lives, this process adopts every process that the program
// leaves orphaned, however deep, in place of init, where the kernel (or
// the emulator that the suite runs under) lets it: so whatever outlives
// the program is still this process's child, to be seen and ended.
class Adopting {
 public:
  // Adopts only when WANTED.
  explicit Adopting(bool wanted) : adopting_(wanted && prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0)
  {
    if (wanted && !adopting_ && errno != EINVAL) {
      fail("PR_SET_CHILD_SUBREAPER");
    }
  }
  Adopting(const Adopting &) = delete;
  Adopting &operator=(const Adopting &) = delete;
  Adopting(Adopting &&) = delete;
  Adopting &operator=(Adopting &&) = delete;
  ~Adopting()
  {
    if (adopting_) {
      prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }
  }

  [[nodiscard]] bool adopting() const { return adopting_; }

 private:
  bool adopting_;
};

// The children of this thread now, as the kernel lists them.
std::vector<pid_t> children()
{
  std::ifstream list("/proc/self/task/" + std::to_string(gettid()) + "/children");
  std::vector<pid_t> pids;
  for (pid_t pid = 0; list >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

// Once the program is reaped, nothing is left in its process group, and
// this process, when it adopts orphans, has no child left, unless the
// program left them: each is noted, then ended and, when adopted, reaped
// with whatever it left in turn, so that no run outlives its test.
void end_what_is_left(const Adopting &adopting, pid_t group, Outcome &outcome)
{
  if (kill(-group, 0) == 0) {
    outcome.left_behind.emplace_back("the program left a process running in its process group");
    kill(-group, SIGKILL);
  }
  siginfo_t info{};
  if (!adopting.adopting() || waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (adopting.adopting() && errno != ECHILD) {
      fail("waitid");
    }
    return;
  }
  std::string pids;
  for (const pid_t pid : children()) {
    pids += " " + std::to_string(pid);
  }
  outcome.left_behind.push_back("the program left a process behind, still running or never reaped (process" +
                                pids + ")");
  for (;;) {
    for (const pid_t pid : children()) {
      kill(pid, SIGKILL);
    }
    if (waitpid(-1, nullptr, 0) < 0) {
      if (errno == ECHILD) {
        return;
      }
      if (errno != EINTR) {
        fail("waitpid");
      }
    }
  }
}

}  // namespace

std::string Outcome::describe() const
{
  if (timed_out) {
    return "still running at the time limit, and killed";
  }
  if (WIFEXITED(status)) {
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  return "ended with wait status " + std::to_string(status);
}

Outcome run(const std::string &path, const Setting &setting)
{
  const ChildSignalDefault reapable;
  const Adopting adopting(!setting.starter_lingers);
  Plumbing p;
  plumb(setting, p);
  watch_descriptors(p);
  Outcome outcome;
  std::optional<Running> child;
  Watch watch;
  Fd room;
  Running &running = start(path, setting, p, child, room);
  const pid_t group = running.pid();
  await(running, setting.timeout, p, outcome);
  const auto microseconds = [](const timeval &t) {
    return std::chrono::seconds{t.tv_sec} + std::chrono::microseconds{t.tv_usec};
  };
  outcome.user_time = microseconds(running.usage().ru_utime);
  outcome.system_time = microseconds(running.usage().ru_stime);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc's rusage puts each field in a union.
  outcome.peak_kib = running.usage().ru_maxrss;
  outcome.harness_kib = running.harness_kib();
  if (room.get() >= 0) {
    read_room(room.get(), outcome);
  }
  watch.compare(outcome);
  compare_descriptors(setting, p, outcome);
  collect_after_end(setting, p, outcome);
  check_after_end(setting, p, outcome);
  if (!setting.starter_lingers) {
    end_what_is_left(adopting, group, outcome);
  }
  return outcome;
}

std::vector<std::string> environment(const std::vector<std::string> &added)
{
  std::vector<std::string> env;
  if (facts::sanitized) {
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char *value = std::getenv(name)) {
        env.push_back(std::string(name) + "=" + value);
      }
    }
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

}  // namespace harness
