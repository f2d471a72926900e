// child_test: the harness itself, which every verdict of the suite rests on.
//
// These cases run ordinary system programs, not main, to show that a run
// ends at its time limit whatever the program does, that the program
// meets the setting that a shell would give it, whatever the runner's own,
// and that what a run is said to cost is the program's own.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"
#include "harness/child.hpp"
#include "harness/fixture.hpp"
#include "harness/launcher.hpp"
#include "harness/rows.hpp"
#include "harness/verdicts.hpp"
#include "harness/watch.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Harness, FloodOfOutputEndsAtTheTimeLimitInBoundedMemory)
{
  // yes writes without end, far faster than a pipe is read.
  harness::Setting setting;
  setting.argv = {"yes", "flood"};
  setting.timeout = 300ms;
  const auto began = std::chrono::steady_clock::now();
  const harness::Outcome outcome = harness::run("/usr/bin/yes", setting);
  const auto took = std::chrono::steady_clock::now() - began;

  EXPECT_TRUE(outcome.timed_out);
  EXPECT_LT(took, 5s) << "the deadline was not kept while output was drained";
  EXPECT_EQ(outcome.out.size(), harness::kept_output);
  EXPECT_TRUE(outcome.out_cut);
  EXPECT_EQ(outcome.out.substr(0, 12), "flood\nflood\n");
  EXPECT_FALSE(harness::silent_success(outcome));
}

TEST(Harness, ChildHoldsNoDescriptorButTheStandardOnes)
{
  // A descriptor that the runner holds open across exec, as a shell's
  // `exec 7</dev/null` leaves one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  harness::Setting setting;
  setting.argv = {"ls", "-l", "/proc/self/fd"};
  const harness::Outcome outcome = harness::run("/bin/ls", setting);
  ::close(leaked);
  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
      << outcome.describe() << ": " << outcome.err;

  // Each line ends "N -> what it is open on"; ls itself holds one more,
  // the folder that it lists, /proc/<its pid>/fd.
  const auto own_listing = [](const std::string &target) {
    const std::string head = "/proc/";
    const std::string tail = "/fd";
    if (target.size() <= head.size() + tail.size() || target.rfind(head, 0) != 0 ||
        target.compare(target.size() - tail.size(), tail.size(), tail) != 0) {
      return false;
    }
    const std::string pid = target.substr(head.size(), target.size() - head.size() - tail.size());
    return pid.find_first_not_of("0123456789") == std::string::npos;
  };
  std::set<int> held;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) {
      continue;
    }
    const std::size_t number = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(number, arrow - number));
    const std::string target = line.substr(arrow + 4);
    held.insert(fd);
    EXPECT_TRUE(fd <= 2 || own_listing(target))
        << "the child holds descriptor " << fd << ", open on " << target;
  }
  EXPECT_EQ(held.count(0) + held.count(1) + held.count(2), 3U)
      << "no standard descriptors in: " << outcome.out;
}

// What a run cost is the reaped process's own: its processor time, and its
// peak where it rises above the pages that fork copied from the harness.
// perl spins until its own clock shows the time, then builds a string of
// 64 MiB.
TEST(Harness, CostIsThatOfTheReapedProcess)
{
  constexpr long string_kib = 64L * 1024;
  harness::Setting setting;
  setting.argv = {"perl", "-e",
                  "1 while (times)[0] < 0.3; my $s = 'a' x (" + std::to_string(string_kib) +
                      " * 1024); exit(length($s) == 0)"};
  const harness::Outcome outcome = harness::run("/usr/bin/perl", setting);
  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
      << outcome.describe() << ": " << outcome.err;
  EXPECT_GE(outcome.user_time, 300ms) << outcome.user_time.count() << " us of user time";
  EXPECT_GT(outcome.harness_kib, 0) << "the child's peak before exec was not reported";
  // The kernel's peak is the larger of the two, never their sum.
  EXPECT_GE(outcome.peak_kib, string_kib) << "the peak does not show the program's own memory";
  EXPECT_GT(outcome.peak_kib, outcome.harness_kib)
      << "the program's own peak does not show above the harness's copy";
}

// The bound is drawn from the reference's run and from the harness's own
// copy in the child: a suite that has grown since the reference ran must
// not fail a run whose program took nothing of its own, and the program's
// own time or memory fails it wherever it runs.
TEST(Harness, CostBoundStartsFromTheReferenceAndTheHarnesssCopy)
{
  constexpr long grown_kib = 1024L * 1024;
  constexpr long own_kib = 1024;
  constexpr long heap_kib = 64L * 1024;
  harness::Outcome grown;
  grown.harness_kib = grown_kib;
  grown.peak_kib = grown_kib + own_kib;
  EXPECT_TRUE(harness::within_cost(grown));

  harness::Outcome heap = grown;
  heap.peak_kib = grown_kib + heap_kib;
  const testing::AssertionResult heap_verdict = harness::within_cost(heap);
  EXPECT_FALSE(heap_verdict);
  EXPECT_NE(
      std::string(heap_verdict.message()).find("peak resident size was " + std::to_string(heap.peak_kib)),
      std::string::npos)
      << heap_verdict.message();

  harness::Outcome spin;
  spin.user_time = 1h;
  const testing::AssertionResult spin_verdict = harness::within_cost(spin);
  EXPECT_FALSE(spin_verdict);
  EXPECT_NE(std::string(spin_verdict.message()).find("of processor time"), std::string::npos)
      << spin_verdict.message();
}

// A runner that ignores the signals that a terminal or a job control shell
// sends, ignores SIGCHLD and blocks SIGUSR1, restored afterwards.
class HostileRunner : public testing::Test {
 protected:
  void SetUp() override
  {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < ignored_.size(); ++i) {
      ASSERT_EQ(sigaction(ignored_.at(i), &ignore, &saved_.at(i)), 0);
    }
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &mask_), 0);
  }

  void TearDown() override
  {
    for (std::size_t i = 0; i < ignored_.size(); ++i) {
      sigaction(ignored_.at(i), &saved_.at(i), nullptr);
    }
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  std::array<int, 4> ignored_{SIGINT, SIGQUIT, SIGHUP, SIGCHLD};
  std::array<struct sigaction, 4> saved_{};
  sigset_t mask_{};
};

// The signals of MASK, a signal mask as /proc shows it, that the suite
// can set back.  An emulated suite reaches the machine's signals only
// through the emulator, which keeps for itself the machine's C library's
// own two, 32 and 33; where a runner ignores them they stay so.  Debian
// 12's posix_spawn ignores them in every program that it starts, and GNU
// make starts its commands with it.
std::uint64_t reachable(const std::string &mask)
{
  constexpr int hexadecimal = 16;
  constexpr std::uint64_t libc_own = (std::uint64_t{1} << (32U - 1U)) | (std::uint64_t{1} << (33U - 1U));
  const std::uint64_t signals = std::stoull(mask, nullptr, hexadecimal);
  return std::string_view(facts::emulator).empty() ? signals : signals & ~libc_own;
}

TEST_F(HostileRunner, ChildStartsWithShellDefaults)
{
  // grep reports its own signal state and the flags of its standard input,
  // which is a pipe with bytes still pending.
  harness::Setting setting;
  setting.argv = {"sh", "-c",
                  "exec grep -h -E '^(SigBlk|SigIgn|flags):' /proc/self/status /proc/self/fdinfo/0"};
  setting.in = harness::Input::pending;
  setting.pending = "pending";
  const harness::Outcome outcome = harness::run("/bin/sh", setting);
  ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
      << outcome.describe() << ": " << outcome.err;

  std::map<std::string, std::string> fields;
  std::istringstream lines(outcome.out);
  for (std::string key, value; lines >> key >> value;) {
    fields[key] = value;
  }
  EXPECT_EQ(fields["SigBlk:"], "0000000000000000") << "signals blocked";
  EXPECT_EQ(reachable(fields["SigIgn:"]), 0U) << "signals ignored: " << fields["SigIgn:"];
  ASSERT_FALSE(fields["flags:"].empty()) << outcome.out;
  EXPECT_EQ(std::stoul(fields["flags:"], nullptr, 8) & static_cast<unsigned long>(O_NONBLOCK), 0UL)
      << "standard input is non-blocking";
  EXPECT_EQ(outcome.unread, "pending");
}

// A program that cannot be started under the filter: the harness's report
// of the failure must get out, or a broken harness would read as a program
// killed for a forbidden call.
class ConfinedStart : public harness::Started {
 protected:
  ConfinedStart() { setting_.confined = true; }
  [[nodiscard]] const harness::Setting &setting() const override { return setting_; }

  harness::Setting setting_;
};

TEST_F(ConfinedStart, FailedExecIsAHarnessError)
{
  try {
    static_cast<void>(harness::run("/nonexistent/main", setting_));
    ADD_FAILURE() << "a program that does not exist was run";
  } catch (const std::system_error &error) {
    EXPECT_EQ(error.code().value(), ENOENT) << error.what();
  }
}

// What an emulator cannot pass on, the launcher refuses, so that the row
// skips rather than test the emulator: qemu-user's -E splits at commas and
// keeps only the last of a name given twice.  A native start passes all.
TEST(Launcher, RefusesAnEnvironmentThatTheEmulatorCannotPassOn)
{
  struct Case {
    std::vector<std::string> env;
    std::string refusal;  // a part of qemu-user's reason, or empty for none
  };
  const std::vector<Case> cases{
      {{"A=1", "B=2"}, ""},
      {{"A=1", "AB=2", "B=A=1"}, ""},
      {{"A=first", "A=second"}, "given twice, A"},
      {{"A=first", "B=2", "A="}, "given twice, A"},
      {{"A=1,2"}, "comma"},
  };
  const harness::Launcher qemu("/usr/bin/qemu-s390x -L /usr/s390x-linux-gnu");
  const harness::Launcher native("");
  for (const Case &c : cases) {
    harness::Setting setting;
    setting.env = c.env;
    const std::optional<std::string> why = qemu.refusal(setting);
    EXPECT_EQ(why.has_value(), !c.refusal.empty())
        << testing::PrintToString(c.env) << ": " << why.value_or("");
    if (why && !c.refusal.empty()) {
      EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
    }
    EXPECT_FALSE(native.refusal(setting)) << testing::PrintToString(c.env);
  }
}

// A room's watch, held to what ordinary programs leave there, each row a
// shell's command; every room is fresh, so each finds only its own.  An
// emulated suite, or a runner without user namespaces, has no room.
struct Leaving {
  std::string name;
  std::string command;
  std::string finding;  // a part of what the watch must say, or empty for nothing left
  bool background = false;
};

using harness::operator<<;

class Room : public harness::Needing, public testing::WithParamInterface<Leaving> {
 protected:
  [[nodiscard]] harness::Needs needs() const override { return harness::room(); }
};

TEST_P(Room, SaysWhatTheProgramLeft)
{
  const Leaving &row = GetParam();
  harness::Setting setting;
  setting.argv = {"sh", "-c", row.command};
  setting.watched = true;
  setting.terminal = row.background;
  setting.background = row.background;
  const harness::Outcome outcome = harness::run("/bin/sh", setting);
  if (row.finding.empty()) {
    EXPECT_TRUE(harness::silent_success(outcome));
    return;
  }
  const testing::AssertionResult left = harness::nothing_left(outcome);
  ASSERT_FALSE(left) << "nothing was found";
  EXPECT_NE(std::string(left.message()).find(row.finding), std::string::npos) << left.message();
}

INSTANTIATE_TEST_SUITE_P(Harness, Room,
                         testing::Values(Leaving{"Nothing", "true", ""},
                                         Leaving{"SignalToItsParent", "kill -WINCH $PPID",
                                                 "sent its parent signal " + std::to_string(SIGWINCH)},
                                         Leaving{"SystemVQueue", "ipcmk -Q >/dev/null",
                                                 "System V IPC objects"},
                                         Leaving{"ModeSetByABackgroundJob", "stty echo",
                                                 "stopped by signal " + std::to_string(SIGTTOU), true}),
                         harness::row_name);

}  // namespace

// A native start is the reference that every refusal is measured against:
// what it cannot pass on, no row could ever check.  A native way that lost
// the filter, say, would make every confined row skip, and the suite pass.
TEST(Launcher, NativeStartPassesEverything)
{
  const harness::Launcher native("");
  const harness::Way &way = native.way();
  EXPECT_TRUE(way.program.empty());
  EXPECT_TRUE(way.argc_zero);
  EXPECT_EQ(way.limits, ~std::uint32_t{0});
  EXPECT_TRUE(way.confines);
  EXPECT_TRUE(way.lone_root);
  EXPECT_FALSE(way.lingers);
  EXPECT_EQ(way.command_line, 0U);
}
