// clock_double: stand-ins for the clock, srand and rand, linked with main.o by --wrap.
//
// The linker sends main.o's calls of time, srand and rand here instead of to
// the C library, and only those: the C library's own calls are untouched.
// Where a 32-bit target has been given a 64-bit time_t, glibc's headers have
// main.o call __time64 for time, and the clock double takes that name.
// Unlike an LD_PRELOAD interposer, this works for a statically linked
// program too, so the seed is proved on the object that the release links.
//
// The clock reads MAIN_FAKE_TIME (a decimal, possibly negative), and every
// call appends one line to the file named by MAIN_CALL_LOG, so that the test
// sees each call, its argument and the order of the calls.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int misuse_status = 99;  // no status that the program itself gives

[[noreturn]] void misuse(const char *what)
{
  static_cast<void>(std::fprintf(stderr, "clock_double: %s\n", what));
  std::_Exit(misuse_status);
}

void note(const char *line)
{
  const char *path = std::getenv("MAIN_CALL_LOG");
  if (path == nullptr) {
    misuse("MAIN_CALL_LOG is not set");
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    misuse("cannot open MAIN_CALL_LOG");
  }
  const std::size_t length = std::strlen(line);
  const ssize_t wrote = write(fd, line, length);
  close(fd);
  if (wrote != static_cast<ssize_t>(length)) {
    misuse("cannot write MAIN_CALL_LOG");
  }
}

}  // namespace

// The names are the ones that the linker's --wrap option looks for.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
#ifdef __USE_TIME_BITS64
#define MAIN_WRAPPED_CLOCK __wrap___time64
#else
#define MAIN_WRAPPED_CLOCK __wrap_time
#endif

extern "C" {

std::time_t MAIN_WRAPPED_CLOCK(std::time_t *out);
void __wrap_srand(unsigned int seed);
int __wrap_rand();

std::time_t MAIN_WRAPPED_CLOCK(std::time_t *out)
{
  note(out == nullptr ? "time(nullptr)\n" : "time(pointer)\n");
  const char *text = std::getenv("MAIN_FAKE_TIME");
  if (text == nullptr) {
    misuse("MAIN_FAKE_TIME is not set");
  }
  char *end = nullptr;
  errno = 0;
  const std::intmax_t now = std::strtoimax(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    misuse("MAIN_FAKE_TIME is not a number");
  }
  const auto value = static_cast<std::time_t>(now);
  if (out != nullptr) {
    *out = value;
  }
  return value;
}

void __wrap_srand(unsigned int seed)
{
  std::array<char, sizeof "srand(4294967295)\n"> line{};
  if (std::snprintf(line.data(), line.size(), "srand(%u)\n", seed) < 0) {
    misuse("cannot format the srand line");
  }
  note(line.data());
}

int __wrap_rand()
{
  note("rand()\n");
  return 0;
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
