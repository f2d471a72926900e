// clock_double: stand-ins for the clock, srand, rand and getenv, for main.o's calls only, and a main around
// main's.
//
// The build links a copy of main.o in which the calls of time, srand, rand,
// getenv and secure_getenv are renamed to the double_ functions here, so
// that the C library's own calls of them are untouched.  Its main is
// renamed too, to double_main, and called from the main here, which logs
// that main was entered and what it returned and, from an exit handler
// registered before any of main.o's, that the exit handlers ran to the
// end.  So a call logged before "main called" was made by main.o's
// initialisers, before main, and a run whose log lacks the last line was
// ended before the exit handlers were done.  The clock renamed
// is whichever one main.o calls: time, or __time64 where a 32-bit target
// has been given a 64-bit time_t; both take and return this time_t.  A
// Windows program calls msvcrt's _time64 through the pointer
// __imp__time64, which the loader fills in; that pointer is renamed to
// double_time_import, which points at the same double.
//
// The clock reads MAIN_FAKE_TIME (a decimal, possibly negative), and every
// call appends one line to the file named by MAIN_CALL_LOG, so that the test
// sees each call, its argument and the order of the calls.  A variable that
// main.o asks for shows in the log whether it is set or not; the answer is
// the C library's.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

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
  // In binary mode: Windows' C library would otherwise write each \n as
  // \r\n, and the log would no longer be the lines that the test expects.
  // Elsewhere the mode changes nothing.
  std::ofstream log(path, std::ios::binary | std::ios::app);
  log << line;
  log.close();
  if (!log) {
    misuse("cannot write MAIN_CALL_LOG");
  }
}

}  // namespace

extern "C" {

std::time_t double_time(std::time_t *out);
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a function's address, as an import is.
extern std::time_t (*const double_time_import)(std::time_t *);
void double_srand(unsigned int seed);
int double_rand();
char *double_getenv(const char *name);
char *double_secure_getenv(const char *name);
int double_main(int argc, char **argv, char **envp);

std::time_t double_time(std::time_t *out)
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

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a function's address, as an import is.
std::time_t (*const double_time_import)(std::time_t *) = double_time;

void double_srand(unsigned int seed)
{
  std::array<char, sizeof "srand(4294967295)\n"> line{};
  if (std::snprintf(line.data(), line.size(), "srand(%u)\n", seed) < 0) {
    misuse("cannot format the srand line");
  }
  note(line.data());
}

int double_rand()
{
  note("rand()\n");
  return 0;
}

char *double_getenv(const char *name)
{
  note(("getenv(" + std::string(name) + ")\n").c_str());
  return std::getenv(name);
}

// Only the GNU C library has secure_getenv, so only its programs can call it.
#ifdef __GLIBC__
char *double_secure_getenv(const char *name)
{
  note(("secure_getenv(" + std::string(name) + ")\n").c_str());
  return secure_getenv(name);
}
#endif

}  // extern "C"

namespace {

void exit_handlers_ran() { note("exit handlers ran\n"); }

// Exit handlers run in the reverse of their registration, so the one that
// logs the end must be registered before main.o's static initialisers run,
// which register the streams' flush and any other destructor of main.o's.
// The link runs initialisers of a lower priority first, before those of no
// priority, which is what the compiler gives main.o's, so this one comes
// before them whatever the order of the objects on the link's command line.
[[gnu::constructor(101)]] void register_the_last_exit_handler()
{
  if (std::atexit(exit_handlers_ran) != 0) {
    misuse("cannot register an exit handler");
  }
}

// A page that the program cannot read, for the arguments that main must
// never read: a main that reads its argument vector or environment
// through its parameters dies of a segmentation fault (an access
// violation on Windows) at the first read.
char **unreadable_page()
{
#ifdef _WIN32
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  void *page = VirtualAlloc(nullptr, system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (page == nullptr) {
    misuse("cannot map a page without access");
  }
#else
  const long size = sysconf(_SC_PAGESIZE);
  void *page = size <= 0 ? MAP_FAILED
                         : mmap(nullptr, static_cast<std::size_t>(size), PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    misuse("cannot map a page without access");
  }
#endif
  return static_cast<char **>(page);
}

}  // namespace

// main.o's main is called as the C runtime calls a main, but with the
// largest argument count and with vectors that fault when read, so that a
// main that looks at its parameters behaves otherwise or dies, where the
// command lines that a row can pass would not show it.  With
// MAIN_REAL_ARGUMENTS set it is given this process's own instead, as the
// C runtime gives them, so that the seed is seen under the command lines
// and environments of the rows.  A main declared without parameters
// ignores the ones it is passed.  A log that cannot be written is the
// double's misuse, never a verdict on main, so nothing that the log
// throws leaves here.
int main(int argc, char **argv, char **envp)
try {
  const bool real = std::getenv("MAIN_REAL_ARGUMENTS") != nullptr;
  char **const unreadable = real ? nullptr : unreadable_page();
  note("main called\n");
  const int status = real ? double_main(argc, argv, envp) : double_main(INT_MAX, unreadable, unreadable);
  std::array<char, sizeof "main returned -2147483648\n"> line{};
  if (std::snprintf(line.data(), line.size(), "main returned %d\n", status) < 0) {
    misuse("cannot format the return line");
  }
  note(line.data());
  return status;
} catch (...) {
  misuse("cannot write MAIN_CALL_LOG");
}
