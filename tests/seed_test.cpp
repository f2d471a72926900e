// seed_test: the seed that main passes from the clock to the generator.
//
// facts::seed_program is the program's own object file linked with the doubles in
// doubles/clock_double.cpp, which set the clock and log each call in order,
// from main's entry to the last exit handler.

#include <linux/time_types.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "harness/child.hpp"
#include "harness/fixture.hpp"
#include "harness/rows.hpp"
#include "harness/scratch.hpp"
#include "harness/verdicts.hpp"

namespace {

constexpr const char *program = facts::seed_program;

struct Tick {
  // A row may leave out what waits on standard input.
  Tick(std::string name_, std::intmax_t now_, std::uint32_t seed_, std::string waiting_ = {})
      : name(std::move(name_)), now(now_), seed(seed_), waiting(std::move(waiting_))
  {
  }

  std::string name;
  std::intmax_t now = 0;   // what the clock says
  std::uint32_t seed = 0;  // what srand must receive
  // Bytes waiting on standard input, a pipe, when not empty; otherwise it is /dev/null.
  std::string waiting;
};

using harness::operator<<;

// WAITING on the standard input of SETTING, a pipe, when a row gives bytes;
// otherwise the input stays /dev/null.
void wait_on_input(harness::Setting &setting, const std::string &waiting)
{
  if (!waiting.empty()) {
    setting.in = harness::Input::pending;
    setting.pending = waiting;
  }
}

class Seed : public testing::TestWithParam<Tick> {
 protected:
  [[nodiscard]] std::string calls() const
  {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  harness::Scratch scratch_;
  std::string log_ = scratch_.file("calls");
};

TEST_P(Seed, MainEntersThenReadsClockOnceThenSeedsItsLow32BitsThenReturns)
{
  const Tick &tick = GetParam();
  // The double shares main's time_t, so this is main's own range: a 32-bit
  // time_t would stop the clock in 2038.
  ASSERT_GE(tick.now, std::numeric_limits<std::time_t>::min()) << "time_t cannot hold this time";
  ASSERT_LE(tick.now, std::numeric_limits<std::time_t>::max()) << "time_t cannot hold this time";
  harness::Setting setting;
  setting.env = {"MAIN_FAKE_TIME=" + std::to_string(tick.now), "MAIN_CALL_LOG=" + log_};
  wait_on_input(setting, tick.waiting);
  const harness::Outcome outcome = harness::run_target(program, setting);

  EXPECT_TRUE(harness::silent_success(outcome));
  // A number waiting is no seed, and is left where it waits: the pipe
  // still holds every byte, whether main read it or only copied it out
  // with tee, which the seed below shows.
  EXPECT_EQ(outcome.unread, tick.waiting) << "main read its standard input";
  // The whole log at once: main entered, with an argument count and
  // vectors that no main can read; the clock read once with a null
  // argument, then the generator seeded once, and never drawn from; then
  // main returned 0 and the process ended through exit, which ran every
  // exit handler to the last.  Work that main.o does before main, in an
  // initialiser, is logged before main's entry.  A main that ends the
  // process itself (exit, _Exit, quick_exit, a signal, a destructor that
  // ends it) leaves out one line or both.
  EXPECT_EQ(calls(), "main called\ntime(nullptr)\nsrand(" + std::to_string(tick.seed) +
                         ")\nmain returned 0\nexit handlers ran\n");
}

constexpr std::intmax_t two_to_the_32 = std::intmax_t{1} << 32;
// The present era: the release's own time, and a year after it, as a user
// runs the program.
constexpr std::intmax_t released = facts::release_time;
constexpr std::intmax_t a_year = std::intmax_t{365} * 24 * 60 * 60;
constexpr auto low_32_bits = [](std::intmax_t now) { return static_cast<std::uint32_t>(now); };

INSTANTIATE_TEST_SUITE_P(
    Clock, Seed,
    testing::Values(Tick{"Epoch", 0, 0U}, Tick{"OneSecond", 1, 1U},
                    Tick{"Released", released, low_32_bits(released)},
                    Tick{"YearAfterRelease", released + a_year, low_32_bits(released + a_year)},
                    Tick{"Last31BitSecond", 0x7fffffff, 0x7fffffffU},
                    Tick{"Year2038", 0x80000000, 0x80000000U},  // 2038-01-19T03:14:08Z
                    Tick{"Last32BitSecond", 0xffffffff, 0xffffffffU},
                    Tick{"Year2106", two_to_the_32, 0U},  // 2106-02-07T06:28:16Z
                    Tick{"Year2106PlusFive", two_to_the_32 + 5, 5U},
                    Tick{"HighBitsSet", 0x12345678'9abcdef0, 0x9abcdef0U},
                    Tick{"ClockError", -1, 0xffffffffU}, Tick{"BeforeEpoch", -2, 0xfffffffeU}),
    harness::row_name);

// A number piped in, as a user might to choose the seed: each differs from
// its row's clock, so that a seed taken from it shows.
INSTANTIATE_TEST_SUITE_P(NumberWaiting, Seed,
                         testing::Values(Tick{"SmallNumber", released, low_32_bits(released), "12345\n"},
                                         Tick{"EarlierTime", released + a_year,
                                              low_32_bits(released + a_year),
                                              std::to_string(released) + "\n"},
                                         Tick{"NegativeNoNewline", 0, 0U, "-1"}),
                         harness::row_name);

// ---- The seed in the real program, where srand receives it ----
//
// The rows above run main.o with a double; these run the program as it is
// built, unstripped, under gdb, which stops it at the first instruction of
// the C library's srand, reads the seed from where the target's calling
// convention passes it, and lets the program go on to its end.

struct CommandLine {
  // A row may leave out what waits on standard input.
  CommandLine(std::string name_, std::vector<std::string> arguments_, std::vector<std::string> env_,
              std::string waiting_ = {})
      : name(std::move(name_)),
        arguments(std::move(arguments_)),
        env(std::move(env_)),
        waiting(std::move(waiting_))
  {
  }

  std::string name;
  std::vector<std::string> arguments;  // after argv[0]
  std::vector<std::string> env;
  // Bytes waiting on standard input, a pipe, when not empty; otherwise it is /dev/null.
  std::string waiting;
};

class SeedInProgram : public harness::Needing, public testing::WithParamInterface<CommandLine> {
 protected:
  [[nodiscard]] harness::Needs needs() const override { return harness::stopped_at_srand(); }

  void SetUp() override
  {
    harness::Needing::SetUp();
    if (IsSkipped()) {
      return;
    }
    // The need leaves x86 alone: x86_64 passes the seed in a register, i386 on the stack.
    seed_ = std::string_view(facts::processor) == "x86_64"
                ? "$rdi"
                : "*(unsigned int *)($esp + 4)";  // the first argument, above the return address
    ASSERT_NE(std::string_view(facts::debugger), "") << "configure found no gdb to read the seed with";
  }

  std::string seed_;
};

// The low 32 bits of the calendar clock, read from the kernel as the
// program reads it.  The suite's own clock may be another: reprotest runs
// the build and its suite under libfaketime, which stands in for the C
// library's time, clock_gettime, gettimeofday and timespec_get in each
// dynamically linked process that it is preloaded into, while the program,
// started with the row's environment alone, reads the kernel's.  The system
// call reaches the kernel whatever stands in for those functions, and
// Debian's builds of libfaketime leave syscall() itself alone.  time()
// gives the seconds of the coarse clock, which may be a tick behind
// CLOCK_REALTIME's, so a precise reading before the run could be a second
// past the seed.  A 32-bit target's 64-bit call, where it has one, reads
// the seconds whole past the range of its old call.
std::uint32_t kernel_clock()
{
  __kernel_timespec now{};
#ifdef SYS_clock_gettime64
  const long said = syscall(SYS_clock_gettime64, CLOCK_REALTIME_COARSE, &now);
#else
  const long said = syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now);
#endif
  if (said != 0) {
    throw std::system_error(errno, std::generic_category(), "clock_gettime");
  }
  return static_cast<std::uint32_t>(now.tv_sec);
}

// The seeds that gdb's breakpoint printed, one srand(N) line each.
std::vector<std::uint32_t> seeds_in(const std::string &out)
{
  std::vector<std::uint32_t> seeds;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("srand(", 0) == 0) {
      seeds.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(sizeof "srand(" - 1))));
    }
  }
  return seeds;
}

// Whether SEED is a reading of the clock taken between BEFORE and AFTER.
testing::AssertionResult read_between(std::uint32_t seed, std::uint32_t before, std::uint32_t after)
{
  if (before <= seed && seed <= after) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the seed " << seed
                                     << " is not the clock's low 32 bits, read between " << before << " and "
                                     << after;
}

TEST_P(SeedInProgram, IsTheClocksLow32Bits)
{
  harness::Scratch scratch;
  const std::string script = scratch.file("gdb");
  std::ofstream(script) << "set startup-with-shell off\n"
                           "set breakpoint pending on\n"
                           "break *srand\n"
                           "commands\n"
                           "silent\n"
                           "printf \"srand(%u)\\n\", "
                        << seed_
                        << "\n"
                           "continue\n"
                           "end\n"
                           "run\n";
  harness::Setting setting;
  setting.argv = {"gdb", "-nx", "-batch", "-x", script, "--args", facts::program};
  setting.argv.insert(setting.argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  setting.env = GetParam().env;
  wait_on_input(setting, GetParam().waiting);
  // gdb's own start, and its reading of the program's symbols, come first.
  constexpr std::chrono::seconds debugger_timeout{30};
  setting.timeout = debugger_timeout;
  const std::uint32_t before = kernel_clock();
  const harness::Outcome outcome = harness::run(facts::debugger, setting);
  const std::uint32_t after = kernel_clock();
  ASSERT_FALSE(outcome.timed_out) << outcome.out << outcome.err;

  const std::vector<std::uint32_t> seeds = seeds_in(outcome.out);
  ASSERT_EQ(seeds.size(), 1U) << "srand was not called once:\n" << outcome.out << outcome.err;
  EXPECT_TRUE(read_between(seeds[0], before, after));
  // gdb, in batch mode, reads its commands from the script alone, so what
  // is gone from the pipe the program took.
  EXPECT_EQ(outcome.unread, GetParam().waiting) << "the program read its standard input";
  // LeakSanitizer cannot look for leaks in a traced process, and says so
  // at the end instead.
  if (!facts::address_sanitized) {
    EXPECT_NE(outcome.out.find("exited normally"), std::string::npos)
        << "the program did not end with status 0 under gdb:\n"
        << outcome.out << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SeedInProgram,
    testing::Values(CommandLine{"NoArgument", {}, {}}, CommandLine{"OneNumber", {"12345"}, {}},
                    CommandLine{"OneLongArgument", {std::string(32 * 4096 - 1, '7')}, {}},
                    CommandLine{"SeveralWithEnvironment",
                                {"--seed", "1", "-"},
                                {"TZ=Pacific/Kiritimati", "LC_ALL=C.UTF-8", "SEED=1"}},
                    // Far from any clock of the present era, so a seed taken from it shows.
                    CommandLine{"NumberWaiting", {}, {}, "12345\n"}),
    harness::row_name);

}  // namespace
