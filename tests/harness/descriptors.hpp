// descriptors: owned descriptors, pipes and temporary files, and bounded reads of them, for the harness.

#pragma once

#include <string>

namespace harness {

// Throws std::system_error for errno, so that a broken harness is never
// mistaken for a verdict on the program.
[[noreturn]] void fail(const char *what);

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd);
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept;
  Fd &operator=(Fd &&other) noexcept;
  ~Fd() { close(); }

  [[nodiscard]] int get() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

Fd open_or_fail(const char *path, int flags);

// A copy of FD, closed on exec, above the standard descriptors.
Fd duplicate(int fd);

struct Pipe {
  Fd read;
  Fd write;
};

Pipe pipe_or_fail();

// A file in the test's temporary directory that has no name any more.
Fd temporary_file();

void make_nonblocking(int fd);

// What one look at an output pipe found.
enum class Drained { open, closed };

// Reads what is available on FD without waiting, at most a bounded number
// of bytes at a time, so that a program that writes without end cannot keep
// the caller from its deadline.  Of all that is read, only the first
// kept_output bytes are kept in INTO; CUT says that more came, or that some
// was left unread.
Drained drain(int fd, std::string &into, bool &cut);

// The first kept_output bytes of the file open on FD; CUT says it holds more.
std::string read_file(int fd, bool &cut);

}  // namespace harness
