// main_test: the built program, run as a child process in every setting it must survive.
//
// Each table is one behaviour and each row one setting; every row expects
// the same thing: exit status 0, no output, no waiting, and no more
// processor time or memory than a correct program's run started the same
// way (see harness::within_cost).  Each row runs twice: as it is, and
// under the filter that allows only the start-up's calls, where the build
// is static and unsanitized, so that a system call of main's own, however
// it is made, is seen in every setting.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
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

using namespace std::string_literals;
using harness::Input;
using harness::Output;
using harness::Setting;

constexpr const char *program = facts::program;

struct Row {
  std::string name;
  harness::SharedSetting setting;
  harness::Needs needs{};
  std::string path{program};  // the program as the row names it to exec
};

using harness::operator<<;

// A copy of the default setting with its argument vector replaced.
Setting with_argv(std::vector<std::string> argv)
{
  Setting setting;
  setting.argv = std::move(argv);
  return setting;
}

Setting with_input(Input in, std::string pending = {})
{
  Setting setting;
  setting.in = in;
  setting.pending = std::move(pending);
  return setting;
}

Setting with_outputs(Output out, Output err, std::vector<harness::Limit> limits = {})
{
  Setting setting;
  setting.out = out;
  setting.err = err;
  setting.limits = std::move(limits);
  return setting;
}

Setting with_env(std::vector<std::string> env)
{
  Setting setting;
  setting.env = std::move(env);
  return setting;
}

class Runs : public harness::Rows<Row> {};

TEST_P(Runs, ExitsZeroSilently)
{
  const harness::Outcome outcome = harness::run_target(GetParam().path, GetParam().setting);
  EXPECT_TRUE(harness::silent_success(outcome));
}

// The same rows run by main.o linked with the clock double (see
// seed_test.cpp), which hands main this very command line and
// environment: whatever they hold, the seed is the clock's low 32 bits.
// The double writes its log, which the filter would not let it, so these
// run unconfined only.
class Seeded : public harness::Rows<Row> {};

TEST_P(Seeded, SeedsTheClocksLow32Bits)
{
  // A clock past 2106, so that a seed of its whole value, or of its high
  // half, differs from its low 32 bits.
  constexpr std::int64_t now = 0x1'2345'6789;
  constexpr std::uint32_t seed = 0x2345'6789;
  harness::Scratch scratch;
  const std::string log = scratch.file("calls");
  Setting setting = GetParam().setting;
  setting.env.insert(setting.env.end(), {"MAIN_FAKE_TIME=" + std::to_string(now), "MAIN_CALL_LOG=" + log,
                                         "MAIN_REAL_ARGUMENTS=1"});
  const harness::Outcome outcome = harness::run_target(facts::seed_program, setting);
  EXPECT_TRUE(harness::silent_success(outcome));
  std::ifstream in(log);
  const std::string calls{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(calls, "main called\ntime(nullptr)\nsrand(" + std::to_string(seed) +
                       ")\nmain returned 0\nexit handlers ran\n");
}

// ---- Arguments: whatever the command line holds, it is never read ----

// The kernel takes one argument of at most 32 pages, its terminating NUL
// included.
constexpr std::size_t largest_argument = 32 * 4096 - 1;
constexpr std::size_t mebibyte = std::size_t{1024} * 1024;

// An argument vector whose strings, terminators included, take BYTES: as
// many of the largest as fit, then one for the rest.
std::vector<std::string> arguments_filling(std::size_t bytes)
{
  std::vector<std::string> argv{"main"};
  for (std::size_t left = bytes; left > 0;) {
    argv.emplace_back(std::min(left, largest_argument + 1) - 1, 'a');
    left -= argv.back().size() + 1;
  }
  return argv;
}

// Arguments that fill half the room that the kernel gives the argument and
// environment strings, and at most 1 MiB: eight of the largest under the
// usual stack limit of 8 MiB.  The room is a quarter of the stack limit (at
// least 32 pages, at most 6 MiB), so a runner with a smaller stack limit
// gets fewer, where a fixed 1 MiB could not be passed at all.
Setting half_the_argument_room()
{
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0) {
    ADD_FAILURE() << "cannot read the stack limit";
  }
  const rlim_t quarter = stack.rlim_cur == RLIM_INFINITY ? RLIM_INFINITY : stack.rlim_cur / 4;
  const auto room =
      static_cast<std::size_t>(std::clamp(quarter, rlim_t{largest_argument + 1}, rlim_t{6 * mebibyte}));
  return with_argv(arguments_filling(std::min(room / 2, mebibyte)));
}

// The same room under a stack limit that the row sets for the program
// itself: 8 MiB, the usual default, whose quarter holds the full 1 MiB of
// arguments on any runner.
Setting half_the_argument_room_of_an_8_mib_stack()
{
  Setting setting = with_argv(arguments_filling(mebibyte));
  constexpr rlim_t usual_stack_limit = 8 * mebibyte;
  setting.limits = {{RLIMIT_STACK, usual_stack_limit}};
  return setting;
}

// Arguments after argv[0]: a few long ones that fill a Windows command
// line, and thousands of one character each.
constexpr std::size_t windows_arguments = 8;
constexpr std::size_t windows_argument_size = 4000;
constexpr std::size_t short_arguments = 8000;

std::vector<Row> argument_rows()
{
  return {Row{"None", with_argv({"main"})}, Row{"Several", with_argv({"main", "one", "two", "three"})},
          Row{"Help", with_argv({"main", "--help"})}, Row{"Version", with_argv({"main", "--version"})},
          Row{"Dash", with_argv({"main", "-"})}, Row{"DoubleDash", with_argv({"main", "--"})},
          Row{"UnknownOptions", with_argv({"main", "-x", "--bogus=1", "-"})},
          Row{"EmptyStrings", with_argv({"main", "", ""})},
          Row{"NotUtf8", with_argv({"main", "\xff\xfe", "\xc3\x28", "\x80"})},
          Row{"HalfTheArgumentRoom", half_the_argument_room()},
          Row{"HalfTheArgumentRoomOf8MiBStack", half_the_argument_room_of_an_8_mib_stack()},
          // One argument as long as the kernel takes, and alone, as a
          // fixed buffer for the first argument would meet it.
          Row{"OneLargestArgument", with_argv({"main", std::string(largest_argument, 'a')})},
          // Windows hands a program its arguments as one command line,
          // of at most the length that the launcher knows: these fill
          // it, with room left for the program's path.
          Row{"WindowsSizedCommandLine",
              [] {
                std::vector<std::string> argv(windows_arguments + 1, std::string(windows_argument_size, 'a'));
                argv[0] = "main";
                return with_argv(argv);
              }()},
          // Thousands of arguments, as many of one character as a
          // Windows command line holds: each takes a space and two
          // quotes there, beside the program's path.
          Row{"ManyShortArguments",
              [] {
                std::vector<std::string> argv(short_arguments + 1, "a");
                argv[0] = "main";
                return with_argv(argv);
              }()},
          // Linux 5.18 and later hand the program an empty argv[0]
          // instead; older kernels pass argc 0 through.
          Row{"ArgcZero", with_argv({})}};
}

INSTANTIATE_TEST_SUITE_P(Arguments, Runs,
                         testing::ValuesIn(harness::with_confined_twins<Row>(argument_rows())),
                         harness::row_name);
INSTANTIATE_TEST_SUITE_P(Arguments, Seeded, testing::ValuesIn(argument_rows()), harness::row_name);

// ---- Invocation: started by a path, as a shell starts it ----
//
// A shell that finds a command through PATH gives it a bare argv[0], as
// the other rows do; one typed as a path is given that path, absolute or
// relative to the shell's working directory.

std::string program_folder()
{
  const std::string path = program;
  return path.substr(0, path.rfind('/'));
}

std::string program_name()
{
  const std::string path = program;
  return path.substr(path.rfind('/') + 1);
}

INSTANTIATE_TEST_SUITE_P(Invocation, Runs,
                         testing::ValuesIn(harness::with_confined_twins<Row>(
                             {Row{"AbsolutePath", with_argv({program}), {}, program},
                              Row{"RelativePathWithSlash",
                                  [] {
                                    Setting setting = with_argv({"./" + program_name()});
                                    setting.dir = program_folder();
                                    return setting;
                                  }(),
                                  {},
                                  "./" + program_name()}})),
                         harness::row_name);

// ---- Standard input: never read, so never waited on ----

std::vector<Row> input_rows()
{
  return {Row{"Closed", with_input(Input::closed)}, Row{"DevNull", with_input(Input::dev_null)},
          Row{"PipeAtEndOfFile", with_input(Input::empty_pipe)}};
}

INSTANTIATE_TEST_SUITE_P(StandardInput, Runs,
                         testing::ValuesIn(harness::with_confined_twins<Row>(input_rows())),
                         harness::row_name);
INSTANTIATE_TEST_SUITE_P(StandardInput, Seeded, testing::ValuesIn(input_rows()), harness::row_name);

TEST(StandardInput, PendingBytesAreLeftUnread)
{
  const std::string pending = "first line\nsecond line\n\x00\xff tail"s;
  harness::as_it_is_and_confined(with_input(Input::pending, pending), [&](const Setting &setting) {
    const harness::Outcome outcome = harness::run_target(program, setting);
    EXPECT_TRUE(harness::silent_success(outcome));
    EXPECT_EQ(outcome.unread, pending);
  });
}

TEST(StandardInput, IdleWriterIsNotWaitedFor)
{
  // A program that read its input would sit here until the time limit.
  harness::as_it_is_and_confined(with_input(Input::idle_pipe), [](const Setting &setting) {
    const harness::Outcome outcome = harness::run_target(program, setting);
    EXPECT_FALSE(outcome.timed_out) << "the program waited for standard input";
    EXPECT_TRUE(harness::silent_success(outcome));
  });
}

TEST(StandardInput, TerminalIsNeitherReadNorWritten)
{
  // All three on a terminal, with a line typed ahead: a program that only
  // talks to people, or reads only when a person is there, fails here.
  Setting on_terminal;
  on_terminal.terminal = true;
  on_terminal.pending = "typed ahead\n";
  harness::as_it_is_and_confined(on_terminal, [](const Setting &setting) {
    const harness::Outcome outcome = harness::run_target(program, setting);
    EXPECT_TRUE(harness::silent_success(outcome));
    EXPECT_EQ(outcome.unread, setting.pending);
    // Nor left in another mode, such as raw, for the shell to find.
    EXPECT_TRUE(harness::terminal_unchanged(outcome));
  });
}

// ---- Standard output and error: never written ----
//
// A closed or full descriptor only shows a program that checks its writes;
// a broken pipe (SIGPIPE) and a file-size limit of 0 (SIGXFSZ) end a program
// that writes a single byte, checked or not.

INSTANTIATE_TEST_SUITE_P(
    StandardOutputs, Runs,
    testing::ValuesIn(harness::with_confined_twins<Row>(
        {Row{"OutputClosed", with_outputs(Output::closed, Output::pipe)},
         Row{"ErrorClosed", with_outputs(Output::pipe, Output::closed)},
         Row{"AllThreeClosed",
             [] {
               Setting setting = with_outputs(Output::closed, Output::closed);
               setting.in = Input::closed;
               return setting;
             }()},
         Row{"OutputDevFull", with_outputs(Output::dev_full, Output::pipe)},
         Row{"ErrorDevFull", with_outputs(Output::pipe, Output::dev_full)},
         Row{"OutputBrokenPipe", with_outputs(Output::broken_pipe, Output::pipe)},
         Row{"ErrorBrokenPipe", with_outputs(Output::pipe, Output::broken_pipe)},
         Row{"OutputFileSizeLimitZero", with_outputs(Output::file, Output::pipe, {{RLIMIT_FSIZE, 0}})},
         Row{"ErrorFileSizeLimitZero", with_outputs(Output::pipe, Output::file, {{RLIMIT_FSIZE, 0}})}})),
    harness::row_name);

// ---- Inherited descriptors: each open file left as it was found ----
//
// Every run compares the open files of the descriptors that it hands on,
// before and after (see harness/plumbing.hpp); these rows hand on regular
// files, which have an offset and take locks, beside the standard three.

Setting inheriting(Output out, Output err)
{
  Setting setting = with_outputs(out, err);
  setting.inherits_file = true;
  return setting;
}

INSTANTIATE_TEST_SUITE_P(InheritedDescriptors, Runs,
                         testing::ValuesIn(harness::with_confined_twins<Row>(
                             {Row{"FourthOpenForReadingAndWriting", inheriting(Output::pipe, Output::pipe)},
                              Row{"OutputsAndFourthOnFiles", inheriting(Output::file, Output::file)}})),
                         harness::row_name);

// ---- In a room: nothing left in the kernel, nothing done to its parent ----
//
// The filter of a confined twin kills any call beyond the start-up's, but a
// program can tell it is confined (a refused call answers with an error)
// and act only when it is not.  These rows run it unconfined in a room of
// its own (see harness/watch.hpp), which counts what it leaves there: IPC
// objects and message queues, keys, network traffic, and signals sent to
// its parent or limits changed on it.  On a terminal, the room's keeper
// leads the session, so the program can also start as a background job,
// which the terminal stops (SIGTTOU) if it so much as sets its mode.
// These rows have no confined twin: the room is for the unconfined run,
// and a confined one could do nothing in it.

Setting in_a_room(Setting setting)
{
  setting.watched = true;
  return setting;
}

std::vector<Row> room_rows()
{
  Setting inherits;
  inherits.inherits_file = true;
  Setting on_terminal;
  on_terminal.terminal = true;
  on_terminal.pending = "typed ahead\n";
  Setting background = on_terminal;
  background.background = true;
  return {Row{"Plain", in_a_room({})}, Row{"FourthOpenForReadingAndWriting", in_a_room(inherits)},
          Row{"OnTerminal", in_a_room(on_terminal)}, Row{"BackgroundJobOnTerminal", in_a_room(background)}};
}

INSTANTIATE_TEST_SUITE_P(Room, Runs, testing::ValuesIn(room_rows()), harness::row_name);

// ---- Environment: never read, so neither its absence nor nonsense matters ----

std::vector<Row> environment_rows()
{
  return {Row{"Empty", with_env({})},
          Row{"BogusLocaleAndTimeZone",
              with_env({"LC_ALL=xx_YY.bogus", "LANG=xx_YY.bogus", "TZ=:/nonexistent"})}};
}

INSTANTIATE_TEST_SUITE_P(Environment, Runs,
                         testing::ValuesIn(harness::with_confined_twins<Row>(environment_rows())),
                         harness::row_name);
INSTANTIATE_TEST_SUITE_P(Environment, Seeded, testing::ValuesIn(environment_rows()), harness::row_name);

}  // namespace
