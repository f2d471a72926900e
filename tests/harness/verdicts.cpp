// verdicts: what a run of a program must have been, each said as a GoogleTest assertion that names what was
// not.

#include "harness/verdicts.hpp"

#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "facts.hpp"
#include "harness/child.hpp"

namespace harness {
namespace {

// The reference program's run, started as run_target starts main, in the
// default setting.  Under an emulator or valgrind, wait4 reports the
// emulator's cost, far beyond any program's own, so the bound on main's
// runs is drawn from a run started the very same way, never from a fixed
// figure.  The reference is not main.o relinked, as the seed program is:
// a fault in main.cpp would then raise the bound that it is held to.
const Outcome &reference_run()
{
  static const Outcome reference = [] {
    Outcome outcome = run_target(facts::reference_program, Setting{});
    if (outcome.timed_out || !WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0 ||
        !outcome.out.empty() || !outcome.err.empty()) {
      constexpr std::size_t shown_bytes = 200;
      throw std::runtime_error(std::string("the reference program ") + facts::reference_program + " " +
                               outcome.describe() +
                               ", and so sets no bound: " + outcome.err.substr(0, shown_bytes));
    }
    return outcome;
  }();
  return reference;
}

}  // namespace

testing::AssertionResult terminal_unchanged(const Outcome &outcome)
{
  if (!outcome.terminal_before || !outcome.terminal_after) {
    return testing::AssertionFailure() << "the run was not on a terminal";
  }
  const termios &was = outcome.terminal_before->mode;
  const termios &is = outcome.terminal_after->mode;
  const winsize &was_size = outcome.terminal_before->size;
  const winsize &is_size = outcome.terminal_after->size;
  // Each setting that a program can change, by the name that stty and
  // termios give it.
  const std::array<std::pair<const char *, bool>, 9> same{{
      {"input modes (c_iflag)", was.c_iflag == is.c_iflag},
      {"output modes (c_oflag)", was.c_oflag == is.c_oflag},
      {"control modes (c_cflag)", was.c_cflag == is.c_cflag},
      {"local modes (c_lflag)", was.c_lflag == is.c_lflag},
      {"line discipline (c_line)", was.c_line == is.c_line},
      {"special characters (c_cc)", std::memcmp(&was.c_cc, &is.c_cc, sizeof was.c_cc) == 0},
      {"input speed", cfgetispeed(&was) == cfgetispeed(&is)},
      {"output speed", cfgetospeed(&was) == cfgetospeed(&is)},
      {"window size", was_size.ws_row == is_size.ws_row && was_size.ws_col == is_size.ws_col &&
                          was_size.ws_xpixel == is_size.ws_xpixel && was_size.ws_ypixel == is_size.ws_ypixel},
  }};
  for (const auto &[name, kept] : same) {
    if (!kept) {
      return testing::AssertionFailure() << "the program changed the terminal's " << name;
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult nothing_left(const Outcome &outcome)
{
  if (outcome.left_behind.empty()) {
    return testing::AssertionSuccess();
  }
  testing::AssertionResult failure = testing::AssertionFailure();
  for (const std::string &finding : outcome.left_behind) {
    failure << finding << "; ";
  }
  return failure;
}

testing::AssertionResult within_cost(const Outcome &outcome)
{
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // A loaded machine stretches a run's processor time through its caches
  // and a shared core, and the reference may have been measured while it
  // was idle, yet never by this multiple.  The floor is for the shortest
  // references: natively, where a few page faults more are already a large
  // share, and under wine, whose start-up is most of the reference's time
  // and varies the most from one row's setting to another's.  A larger
  // multiple would hide a spin under wine, where the program's own
  // instructions run natively; the floor stays well below the time of a
  // spin that a user would notice.
  constexpr int time_multiple = 4;
  constexpr milliseconds time_floor{200};
  // Every setting of a row costs the program a little memory of its own,
  // its arguments and environment most, and the seed program's log more,
  // under wine above all, and never this much.
  constexpr long memory_room_kib = 24L * 1024;
  const Outcome &reference = reference_run();
  const microseconds taken = outcome.user_time + outcome.system_time;
  const microseconds reference_taken = reference.user_time + reference.system_time;
  const microseconds time_bound = reference_taken * time_multiple + time_floor;
  // Where fork's copy of the harness was the larger, the program's own
  // peak is hidden below it; the bound then starts from that copy.
  const long memory_bound = std::max(reference.peak_kib, outcome.harness_kib) + memory_room_kib;
  testing::AssertionResult failure = testing::AssertionFailure();
  bool over = false;
  if (taken > time_bound) {
    over = true;
    failure << "the run took " << taken.count() << " us of processor time (" << outcome.user_time.count()
            << " us user, " << outcome.system_time.count() << " us system), over the bound of "
            << time_bound.count() << " us: " << time_multiple << " times the reference program's "
            << reference_taken.count() << " us, started the same way, and " << time_floor.count()
            << " ms more";
  }
  if (outcome.peak_kib > memory_bound) {
    failure << (over ? "; " : "") << "the run's peak resident size was " << outcome.peak_kib
            << " KiB, over the bound of " << memory_bound
            << " KiB: the larger of the reference program's peak, " << reference.peak_kib
            << " KiB, and the harness's copy before exec, " << outcome.harness_kib << " KiB, and "
            << memory_room_kib << " KiB more";
    over = true;
  }
  return over ? failure : testing::AssertionSuccess();
}

testing::AssertionResult silent_success(const Outcome &outcome)
{
  const bool exited_zero =
      !outcome.timed_out && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
  if (const testing::AssertionResult clean = nothing_left(outcome); !clean) {
    return clean;
  }
  if (exited_zero && outcome.out.empty() && outcome.err.empty()) {
    return within_cost(outcome);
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

}  // namespace harness
