// plumbing: the descriptors of one run, from its standard streams as the setting asks to what it left.

#include "harness/plumbing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "facts.hpp"

namespace harness {
namespace {

// A window of the size that a terminal emulator starts with, so that a
// program that changed it has something to change.
constexpr unsigned short window_rows = 24;
constexpr unsigned short window_columns = 80;

TerminalState terminal_state(int fd)
{
  TerminalState state;
  if (tcgetattr(fd, &state.mode) != 0) {
    fail("tcgetattr");
  }
  if (ioctl(fd, TIOCGWINSZ, &state.size) != 0) {
    fail("TIOCGWINSZ");
  }
  return state;
}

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
  const winsize window{window_rows, window_columns, 0, 0};
  if (ioctl(terminal.get(), TIOCSWINSZ, &window) != 0) {
    fail("TIOCSWINSZ");
  }
  p.terminal_before = terminal_state(terminal.get());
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

// The file of Setting::inherits_file: a few bytes, its offset between them.
Fd inherited_file()
{
  Fd file = temporary_file();
  constexpr std::string_view bytes = "0123456789";
  constexpr off_t offset = 4;
  if (::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      lseek(file.get(), offset, SEEK_SET) != offset) {
    fail("inherited file");
  }
  return file;
}

// The locks that belong to FD's open file, as another open file of the
// same regular file meets them; empty when none does or the file is no
// regular one.
std::string locks_on(int fd)
{
  struct stat status = {};
  if (fstat(fd, &status) != 0) {
    fail("fstat");
  }
  if (!S_ISREG(status.st_mode)) {
    return {};
  }
  const Fd other = open_or_fail(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
  std::string locks;
  if (flock(other.get(), LOCK_EX | LOCK_NB) == 0) {
    flock(other.get(), LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    locks = "a flock lock";
  } else {
    fail("flock");
  }
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(other.get(), F_OFD_GETLK, &whole) != 0) {
    fail("F_OFD_GETLK");
  }
  if (whole.l_type != F_UNLCK) {
    locks += std::string(locks.empty() ? "" : " and ") + "an open file description lock";
  }
  return locks;
}

// The size and first bytes of the regular file on FD, read through an
// open file of its own, so that a descriptor open for writing only is read too.
void contents_of(int fd, OpenFileState &state)
{
  struct stat status = {};
  if (fstat(fd, &status) != 0) {
    fail("fstat");
  }
  if (S_ISFIFO(status.st_mode)) {
    state.pipe_size = fcntl(fd, F_GETPIPE_SZ);
  }
  if (!S_ISREG(status.st_mode)) {
    return;
  }
  state.size = status.st_size;
  const Fd other = open_or_fail(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
  state.bytes.resize(std::min(static_cast<std::size_t>(status.st_size), kept_output));
  const ssize_t got = pread(other.get(), state.bytes.data(), state.bytes.size(), 0);
  if (got < 0) {
    fail("pread");
  }
  state.bytes.resize(static_cast<std::size_t>(got));
}

OpenFileState state_of(int fd)
{
  OpenFileState state;
  contents_of(fd, state);
  state.status_flags = fcntl(fd, F_GETFL);
  if (state.status_flags < 0) {
    fail("F_GETFL");
  }
  state.offset = lseek(fd, 0, SEEK_CUR);
  if (state.offset < 0 && errno != ESPIPE) {
    fail("lseek");
  }
  state.locks = locks_on(fd);
  return state;
}

std::string flags_text(int flags)
{
  std::ostringstream text;
  text << "0" << std::oct << flags;
  return text.str();
}

}  // namespace

void watch_descriptors(Plumbing &p)
{
  for (std::size_t fd = 0; fd < p.watched.size(); ++fd) {
    const Fd &given = fd < p.child.size() ? p.child.at(fd) : p.inherited;
    if (given.get() >= 0) {
      p.watched.at(fd) = duplicate(given.get());
      p.before.at(fd) = state_of(given.get());
    }
  }
}

void compare_descriptors(const Setting &setting, Plumbing &p, Outcome &outcome)
{
  constexpr std::array<const char *, 4> names{"standard input", "standard output", "standard error",
                                              "inherited descriptor 3"};
  for (std::size_t fd = 0; fd < p.watched.size(); ++fd) {
    Fd &watched = p.watched.at(fd);
    if (watched.get() < 0 || setting.starter_lingers) {
      watched.close();
      continue;
    }
    const OpenFileState &was = p.before.at(fd);
    const OpenFileState is = state_of(watched.get());
    const std::string name = names.at(fd);
    if (is.status_flags != was.status_flags) {
      outcome.left_behind.push_back(name + "'s file status flags changed from " +
                                    flags_text(was.status_flags) + " to " + flags_text(is.status_flags));
    }
    if (is.offset != was.offset) {
      outcome.left_behind.push_back(name + "'s offset moved from " + std::to_string(was.offset) + " to " +
                                    std::to_string(is.offset));
    }
    if (is.pipe_size != was.pipe_size) {
      outcome.left_behind.push_back(name + "'s pipe holds " + std::to_string(is.pipe_size) +
                                    " bytes where it held " + std::to_string(was.pipe_size));
    }
    if (is.size != was.size) {
      outcome.left_behind.push_back(name + "'s file is " + std::to_string(is.size) +
                                    " bytes long where it was " + std::to_string(was.size));
    } else if (is.bytes != was.bytes) {
      outcome.left_behind.push_back(name + "'s file holds " + testing::PrintToString(is.bytes) +
                                    " where it held " + testing::PrintToString(was.bytes));
    }
    if (is.locks != was.locks) {
      outcome.left_behind.push_back(name + "'s file was left with " +
                                    (is.locks.empty() ? std::string("no lock") : is.locks) +
                                    " where it had " + (was.locks.empty() ? std::string("none") : was.locks));
    }
    watched.close();
  }
}

void plumb(const Setting &setting, Plumbing &p)
{
  if (setting.inherits_file) {
    p.inherited = inherited_file();
  }
  if (setting.terminal) {
    plumb_terminal(setting, p);
  } else {
    plumb_input(setting, p);
    plumb_output(setting.out, p.child[1], p.out_read, p.out_file);
    plumb_output(setting.err, p.child[2], p.err_read, p.err_file);
  }
}

void drain_outputs(Plumbing &p, Outcome &outcome)
{
  for (auto [fd, text, cut] : {std::tuple{&p.out_read, &outcome.out, &outcome.out_cut},
                               std::tuple{&p.err_read, &outcome.err, &outcome.err_cut}}) {
    if (fd->get() >= 0 && drain(fd->get(), *text, *cut) == Drained::closed) {
      fd->close();
    }
  }
}

namespace {

// Whether the terminal that FD is open on was left exclusive (TIOCEXCL).
// qemu-user, under which a cross build's suite runs, passes no TIOCGEXCL
// on to the kernel: Debian 12's answers ENOSYS, Debian 13's ENOTTY.  The
// mode is read where the suite starts its programs natively, where any
// error fails the run.
bool left_exclusive(int fd)
{
  int exclusive = 0;
  const bool emulated = !std::string_view(facts::emulator).empty();
  if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    const bool emulator_refused = emulated && (errno == ENOSYS || errno == ENOTTY);
    if (!emulator_refused) {
      fail("TIOCGEXCL");
    }
  }
  return exclusive != 0;
}

}  // namespace

void collect_after_end(const Setting &setting, Plumbing &p, Outcome &outcome)
{
  // The program's ends of the pipes are closed now, so what is left in them
  // is all there will be.
  drain_outputs(p, outcome);
  if (p.out_file.get() >= 0) {
    outcome.out = read_file(p.out_file.get(), outcome.out_cut);
  }
  if (p.err_file.get() >= 0) {
    outcome.err = read_file(p.err_file.get(), outcome.err_cut);
  }
  if (setting.terminal) {
    outcome.terminal_before = p.terminal_before;
    outcome.terminal_after = terminal_state(p.in_kept.get());
    // A terminal has no end of file, so its input is read only as far as it goes.
    make_nonblocking(p.in_kept.get());
  }
  if (setting.terminal || setting.in == Input::pending) {
    bool more = false;
    drain(p.in_kept.get(), outcome.unread, more);
  }
}

void check_after_end(const Setting &setting, Plumbing &p, Outcome &outcome)
{
  // A pipe holds at most 1 MiB, and each look takes more than 64 KiB of it:
  // a pipe still open after this many has a writer.
  constexpr int looks = 32;
  for (auto [fd, text, cut, name] :
       {std::tuple{&p.out_read, &outcome.out, &outcome.out_cut, "standard output"},
        std::tuple{&p.err_read, &outcome.err, &outcome.err_cut, "standard error"}}) {
    if (setting.terminal || setting.starter_lingers) {
      break;
    }
    for (int look = 0; look < looks && fd->get() >= 0; ++look) {
      if (drain(fd->get(), *text, *cut) == Drained::closed) {
        fd->close();
      }
    }
    if (fd->get() >= 0) {
      outcome.left_behind.push_back(std::string(name) +
                                    "'s pipe is still open after the program ended: something it started "
                                    "holds it");
    }
  }
  if (setting.terminal) {
    // The line discipline hands a byte to the reader only once the kernel's
    // worker has run, so the byte is waited for; a terminal whose output is
    // suspended (tcflow TCOOFF) refuses the write or never delivers it.
    constexpr char probe = 'z';
    const ssize_t wrote = ::write(p.in_kept.get(), &probe, 1);
    std::string got;
    if (wrote == 1) {
      pollfd watch{p.out_read.get(), POLLIN, 0};
      const auto waited = static_cast<int>(setting.timeout.count());
      if (poll(&watch, 1, waited) == 1) {
        bool more = false;
        drain(p.out_read.get(), got, more);
      }
    }
    if (got != std::string(1, probe)) {
      outcome.left_behind.push_back(
          "the terminal no longer passes output: a byte written to it reached its "
          "reader as " +
          testing::PrintToString(got));
    }
    if (left_exclusive(p.in_kept.get())) {
      outcome.left_behind.emplace_back("the terminal was left exclusive (TIOCEXCL): no one else can open it");
    }
  }
}

}  // namespace harness
