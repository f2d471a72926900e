// descriptors: owned descriptors, pipes and temporary files, and bounded reads of them, for the harness.

#include "harness/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "harness/child.hpp"

namespace harness {
namespace {

// Descriptors made here are close-on-exec, numbered 3 or higher, and owned by an Fd that closes
// them. A failed open, pipe or read goes to fail(), which builds its exception from errno. Output
// is collected in two ways: drain() is called repeatedly on a non-blocking descriptor, adding to
// one string, while read_file() takes a regular file in one go.
constexpr std::size_t chunk = 4096;  // bytes read at a time

}  // namespace

void fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

Fd::Fd(int fd) : fd_(fd)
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

// The source is left at -1, so its destructor closes nothing.
Fd::Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd &Fd::operator=(Fd &&other) noexcept
{
  // Moving an Fd onto itself would otherwise close its descriptor and leave -1.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::close()
{
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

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
  // mkostemp writes the chosen name over the X's, and unlink then needs that name.
  std::string name = testing::TempDir() + "child.XXXXXX";
  Fd fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    fail("mkostemp");
  }
  ::unlink(name.c_str());
  return fd;
}

void make_nonblocking(int fd)
{
  // The flag belongs to the open file description, so duplicates of fd share it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("fcntl");
  }
}

Drained drain(int fd, std::string &into, bool &cut)
{
  // With full reads, one call stops after 17 chunks, 69,632 bytes.
  constexpr std::size_t budget = kept_output + chunk;
  std::array<char, chunk> buf{};
  for (std::size_t taken = 0; taken < budget;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      // With 65,000 bytes already kept, room is 536: a 4,096-byte read adds 536 and sets cut.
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

std::string read_file(int fd, bool &cut)
{
  // The extra byte tells a file of exactly kept_output bytes from a longer one.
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

}  // namespace harness
