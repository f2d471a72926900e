// child: run a program as a child process in a chosen setting and collect what it did.

#include "child.hpp"

#include "facts.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

// POSIX names environ but declares it in no header.
// NOLINTNEXTLINE(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)
extern "C" char **environ;

namespace child {
namespace {

constexpr std::size_t chunk = 4096;      // bytes read at a time
constexpr int poll_interval_ms = 5;      // how often a running child is looked at
constexpr int exec_failed_status = 127;  // what a shell reports for a command it cannot run

[[noreturn]] void fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd)
  {
    // Keep the parent's ends off 0, 1 and 2, which the child's dup2 calls
    // would otherwise overwrite when the test itself runs with one closed.
    if (fd_ >= 0 && fd_ < 3) {
      const int high = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
      ::close(fd_);
      fd_ = high;
      if (fd_ < 0) {
        fail("fcntl");
      }
    }
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept
  {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }

  [[nodiscard]] int get() const { return fd_; }
  void close()
  {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

Fd open_or_fail(const char *path, int flags)
{
  Fd fd(::open(path, flags | O_CLOEXEC));
  if (fd.get() < 0) {
    fail(path);
  }
  return fd;
}

Fd duplicate(int fd)
{
  Fd copy(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (copy.get() < 0) {
    fail("fcntl");
  }
  return copy;
}

struct Pipe {
  Fd read;
  Fd write;
};

Pipe pipe_or_fail()
{
  std::array<int, 2> ends{-1, -1};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Fd temporary_file()
{
  std::string name = testing::TempDir() + "child.XXXXXX";
  Fd fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    fail("mkostemp");
  }
  ::unlink(name.c_str());
  return fd;
}

// What one look at an output pipe found.
enum class Drained { open, closed };

// Reads what is available on FD without waiting, at most budget bytes at a
// time, so that a program that writes without end cannot keep the caller
// from its deadline.  Of all that is read, only the first kept_output bytes
// are kept in INTO; CUT says that more came, or that some was left unread.
Drained drain(int fd, std::string &into, bool &cut)
{
  constexpr std::size_t budget = kept_output + chunk;
  std::array<char, chunk> buf{};
  for (std::size_t taken = 0; taken < budget;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      const std::size_t room = kept_output - std::min(kept_output, into.size());
      into.append(buf.data(), std::min(got, room));
      cut = cut || got > room;
      taken += got;
    } else if (n == 0) {
      return Drained::closed;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      return Drained::open;
    } else {
      fail("read");
    }
  }
  cut = true;
  return Drained::open;
}

void make_nonblocking(int fd)
{
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("fcntl");
  }
}

// The first kept_output bytes of the file open on FD; CUT says it holds more.
std::string read_file(int fd, bool &cut)
{
  std::string text(kept_output + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::pread(fd, &text[have], text.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      fail("pread");
    }
    if (n == 0) {
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  cut = have > kept_output;
  text.resize(std::min(have, kept_output));
  return text;
}

// ---- Confinement ----
//
// A seccomp filter that lets a correct static build start and end and
// kills the process (the wait status shows SIGSYS) on anything else:
// opening, probing or statting a path, reading or writing a descriptor,
// sleeping or waiting, starting a thread or a process, opening a socket.
// Each call allowed is one that glibc's static start-up and exit really
// make, as strace shows them, with the reason.

#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture is known for this target"
#endif

constexpr std::array allowed_calls{
    // The exec that starts the program is the first call under the filter.
    static_cast<long>(SYS_execve),
    // The start-up finds the end of its data, then grows the heap for its
    // thread's control block and for the first malloc.
    static_cast<long>(SYS_brk),
#ifdef SYS_arch_prctl
    // The thread pointer, for thread-local storage (x86-64) ...
    static_cast<long>(SYS_arch_prctl),
#endif
#ifdef SYS_set_thread_area
    // ... and its i386 counterpart.
    static_cast<long>(SYS_set_thread_area),
#endif
    // The one thread is introduced to the kernel: its ID's address, its
    // list of robust locks, its restartable sequences.
    static_cast<long>(SYS_set_tid_address),
    static_cast<long>(SYS_set_robust_list),
    static_cast<long>(SYS_rseq),
#ifdef SYS_prlimit64
    // The stack limit, read to size the main thread's stack ...
    static_cast<long>(SYS_prlimit64),
#endif
#ifdef SYS_ugetrlimit
    // ... which i386 reads with its own call.
    static_cast<long>(SYS_ugetrlimit),
#endif
#ifdef SYS_readlink
    // The one path that is looked at: the static start-up reads the
    // /proc/self/exe link, to know the program's own folder for $ORIGIN.
    static_cast<long>(SYS_readlink),
#else
    // The same, where the kernel has only the *at form.
    static_cast<long>(SYS_readlinkat),
#endif
    // malloc's first call seeds the key that checks its free lists.
    static_cast<long>(SYS_getrandom),
    // Relocated data is made read-only once relocated (RELRO).
    static_cast<long>(SYS_mprotect),
    // libc++abi's guard of a function-local static, such as the one that
    // holds libc++'s standard streams, notes which thread sets it up.
    static_cast<long>(SYS_gettid),
    // The end, with main's status.
    static_cast<long>(SYS_exit_group),
};

// BPF_STMT and BPF_JUMP, spelled as functions.
sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
  return sock_filter{code, if_true, if_false, k};
}

std::vector<sock_filter> confinement()
{
  constexpr std::uint16_t load = BPF_LD | BPF_W | BPF_ABS;
  constexpr std::uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
  const sock_filter allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const sock_filter kill = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word is read first");

  // A call made through another ABI has other numbers, so it is refused
  // whatever its number.
  std::vector<sock_filter> filter{statement(load, offsetof(seccomp_data, arch)),
                                  jump(equal, audit_arch, 1, 0), kill,
                                  statement(load, offsetof(seccomp_data, nr))};
#ifdef __x86_64__
  // The x32 ABI shares x86-64's architecture field and sets this bit.
  constexpr std::uint32_t x32_bit = 0x40000000;
  filter.insert(filter.end(), {jump(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 0, 1), kill});
#endif
  for (const long call : allowed_calls) {
    filter.insert(filter.end(), {jump(equal, static_cast<std::uint32_t>(call), 0, 1), allow});
  }
  // libstdc++'s once-only set-up of its locale wakes any thread waiting for
  // it when it is done; with one thread there is none.  Waking is allowed,
  // waiting is not.
  filter.insert(filter.end(), {jump(equal, SYS_futex, 0, 3), statement(load, offsetof(seccomp_data, args[1])),
                               jump(equal, FUTEX_WAKE_PRIVATE, 0, 1), allow, kill});
  return filter;
}

// The descriptors of one run: for each standard stream, the end the child
// gets (none when the stream is to be closed) and the end the parent keeps.
struct Plumbing {
  std::array<Fd, 3> child;
  Fd in_kept;   // a second read end of a pending pipe or the terminal, or the idle writer
  Fd out_read;  // collected output pipes, or the terminal's master side
  Fd err_read;
  Fd out_file;  // collected output files
  Fd err_file;
};

void plumb_input(const Setting &setting, Plumbing &p)
{
  switch (setting.in) {
    case Input::closed:
      break;
    case Input::dev_null:
      p.child[0] = open_or_fail("/dev/null", O_RDONLY);
      break;
    case Input::empty_pipe:
      p.child[0] = pipe_or_fail().read;  // the writer closes as it goes
      break;
    case Input::pending: {
      Pipe pipe = pipe_or_fail();
      // A pipe holds 64 KiB, so this cannot block for the sizes used here.
      const std::string &bytes = setting.pending;
      if (::write(pipe.write.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        fail("write");
      }
      // The parent's copy shares the child's open file description, so it
      // stays blocking, as the child must see it; with the writer gone, a
      // read of it still ends at end of file instead of waiting.
      p.in_kept = duplicate(pipe.read.get());
      p.child[0] = std::move(pipe.read);
      break;
    }
    case Input::idle_pipe: {
      Pipe pipe = pipe_or_fail();
      p.child[0] = std::move(pipe.read);
      p.in_kept = std::move(pipe.write);
      break;
    }
  }
}

// One new pseudo-terminal for all three standard streams.  Echo is off, so
// that what was typed ahead does not come back as if the program had
// written it; everything else is as a terminal starts.
void plumb_terminal(const Setting &setting, Plumbing &p)
{
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  std::array<char, PATH_MAX> name{};
  if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), name.data(), name.size()) != 0) {
    fail("posix_openpt");
  }
  Fd terminal = open_or_fail(name.data(), O_RDWR | O_NOCTTY);
  termios mode{};
  if (tcgetattr(terminal.get(), &mode) != 0) {
    fail("tcgetattr");
  }
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(terminal.get(), TCSANOW, &mode) != 0) {
    fail("tcsetattr");
  }
  const std::string &typed = setting.pending;
  if (::write(master.get(), typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    fail("write");
  }
  for (Fd &end : p.child) {
    end = duplicate(terminal.get());
  }
  make_nonblocking(master.get());
  p.out_read = std::move(master);
  p.in_kept = std::move(terminal);
}

void plumb_output(Output kind, Fd &child_end, Fd &read_end, Fd &file)
{
  switch (kind) {
    case Output::pipe: {
      Pipe pipe = pipe_or_fail();
      make_nonblocking(pipe.read.get());
      read_end = std::move(pipe.read);
      child_end = std::move(pipe.write);
      break;
    }
    case Output::closed:
      break;
    case Output::dev_full:
      child_end = open_or_fail("/dev/full", O_WRONLY);
      break;
    case Output::broken_pipe:
      child_end = pipe_or_fail().write;  // the reader closes as it goes
      break;
    case Output::file:
      file = temporary_file();
      child_end = duplicate(file.get());
      break;
  }
}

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

// Makes the forked child's surroundings; false, with errno set, on failure.
// Only async-signal-safe calls are made here.
bool arrange(const Setting &setting, const Plumbing &p, const sock_fprog *filter)
{
  // The test runner may ignore or block signals, and an ignored signal
  // stays ignored across exec; the program under test must meet the
  // defaults that a shell would give it.  The C library keeps a few
  // real-time signals for itself and refuses them, which is no failure.
  sigset_t none;
  if (sigemptyset(&none) != 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
    return false;
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, &standard, nullptr) != 0 && errno != EINVAL) {
      return false;
    }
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
  for (const Limit &limit : setting.limits) {
    const rlimit value{limit.value, limit.value};
    if (setrlimit(limit.resource, &value) != 0) {
      return false;
    }
  }
  // A terminal's own session, with the terminal as its controlling one,
  // as a login shell gives its commands.
  if (setting.terminal && (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0)) {
    return false;
  }
  if (!setting.root.empty() && (chroot(setting.root.c_str()) != 0 || chdir("/") != 0)) {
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

  // Reaps the child if it has ended (or, with WAIT, once it ends) and
  // returns true with its wait status in STATUS.
  bool reap(int &status, bool wait)
  {
    for (;;) {
      const pid_t done = waitpid(pid_, &status, wait ? 0 : WNOHANG);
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

  void kill_and_reap(int &status)
  {
    kill(pid_, SIGKILL);
    reap(status, true);
  }

 private:
  pid_t pid_;
};

// While it lives, SIGCHLD is at its default in this process: a runner that
// ignores it would have the kernel reap every child at once, leaving
// waitpid nothing to report.
class ChildSignalDefault {
 public:
  ChildSignalDefault()
  {
    struct sigaction standard {};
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
  struct sigaction saved_ {};
};

// Forks and execs the program in its plumbing; returns once it is running.
void start(const std::string &path, const Setting &setting, Plumbing &p, std::optional<Running> &child)
{
  std::vector<char *> argv = c_strings(setting.argv);
  std::vector<char *> envp = setting.env ? c_strings(*setting.env) : std::vector<char *>{};
  char *const *env = setting.env ? envp.data() : environ;
  // Made here, since the child may only make async-signal-safe calls.
  std::vector<sock_filter> filter = setting.confined ? confinement() : std::vector<sock_filter>{};
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  Pipe report = pipe_or_fail();

  const pid_t pid = fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    become(path, setting, p, setting.confined ? &program : nullptr, argv.data(), env, report.write.get());
  }
  child.emplace(pid);
  for (Fd &fd : p.child) {
    fd.close();
  }
  report.write.close();

  // The report pipe closes on a successful exec; otherwise it carries errno.
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    errno = error;
    fail(("starting " + path).c_str());
  }
}

// Takes what is waiting in the collected output pipes, closing each at end
// of file.
void drain_outputs(Plumbing &p, Outcome &outcome)
{
  for (auto [fd, text, cut] : {std::tuple{&p.out_read, &outcome.out, &outcome.out_cut},
                               std::tuple{&p.err_read, &outcome.err, &outcome.err_cut}}) {
    if (fd->get() >= 0 && drain(fd->get(), *text, *cut) == Drained::closed) {
      fd->close();
    }
  }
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
    if (child.reap(outcome.status, false)) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill_and_reap(outcome.status);
      outcome.timed_out = true;
      return;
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
  Plumbing p;
  if (setting.terminal) {
    plumb_terminal(setting, p);
  } else {
    plumb_input(setting, p);
    plumb_output(setting.out, p.child[1], p.out_read, p.out_file);
    plumb_output(setting.err, p.child[2], p.err_read, p.err_file);
  }

  Outcome outcome;
  std::optional<Running> child;
  start(path, setting, p, child);
  await(*child, setting.timeout, p, outcome);

  // The program has ended, so its ends of the pipes are closed: what is
  // left in them is all there will be.
  drain_outputs(p, outcome);
  if (p.out_file.get() >= 0) {
    outcome.out = read_file(p.out_file.get(), outcome.out_cut);
  }
  if (p.err_file.get() >= 0) {
    outcome.err = read_file(p.err_file.get(), outcome.err_cut);
  }
  if (setting.terminal) {
    // A terminal has no end of file, so its input is read only as far as it goes.
    make_nonblocking(p.in_kept.get());
  }
  if (setting.terminal || setting.in == Input::pending) {
    bool more = false;
    drain(p.in_kept.get(), outcome.unread, more);
  }
  return outcome;
}

bool emulated() { return !std::string_view(facts::emulator).empty(); }

Outcome run_target(const std::string &path, const Setting &setting)
{
  if (!emulated()) {
    return run(path, setting);
  }
  if (setting.argv.empty()) {
    throw std::invalid_argument("an emulator cannot start a program with argc 0");
  }
  Setting through = setting;
  through.argv.clear();
  std::istringstream words(facts::emulator);
  for (std::string word; words >> word;) {
    through.argv.push_back(word);
  }
  through.argv.insert(through.argv.end(), {"-0", setting.argv.front(), path});
  through.argv.insert(through.argv.end(), std::next(setting.argv.begin()), setting.argv.end());
  return run(through.argv.front(), through);
}

Scratch::Scratch() : dir_(testing::TempDir() + "scratch.XXXXXX")
{
  if (mkdtemp(dir_.data()) == nullptr) {
    fail("mkdtemp");
  }
}

Scratch::~Scratch()
{
  for (const std::string &path : files_) {
    ::unlink(path.c_str());
  }
  ::rmdir(dir_.c_str());
}

std::string Scratch::file(const std::string &name)
{
  files_.push_back(dir_ + "/" + name);
  return files_.back();
}

std::vector<std::string> environment_with(const std::vector<std::string> &added)
{
  std::vector<std::string> env;
  for (char *const *entry = environ; *entry != nullptr;
       ++entry) {  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): environ is a C array.
    env.emplace_back(*entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

testing::AssertionResult silent_success(const Outcome &outcome)
{
  const bool exited_zero =
      !outcome.timed_out && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
  if (exited_zero && outcome.out.empty() && outcome.err.empty()) {
    return testing::AssertionSuccess();
  }
  // Enough of each output to recognise it; a flood would bury the verdict.
  constexpr std::size_t shown_bytes = 200;
  const auto shown = [](const std::string &text, bool cut) {
    const bool longer = cut || text.size() > shown_bytes;
    return testing::PrintToString(text.substr(0, shown_bytes)) + (longer ? " and more" : "");
  };
  return testing::AssertionFailure() << "the program " << outcome.describe() << ", wrote "
                                     << shown(outcome.out, outcome.out_cut) << " to standard output and "
                                     << shown(outcome.err, outcome.err_cut) << " to standard error";
}

}  // namespace child
