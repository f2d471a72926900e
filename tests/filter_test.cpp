// filter_test: the confinement's filter program, run over sample calls by a small classic-BPF interpreter.
//
// The confined row meets the real kernel only where the program starts
// natively; under an emulator it skips.  These cases run the filter
// program itself, on every target, over seccomp_data built as the target's
// kernel builds it, so every allowlist and both halves of every argument,
// in the target's byte order, are exercised wherever the suite runs.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/random.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "confine/filter.hpp"
#include "harness/rows.hpp"
#include "image/elf.hpp"

// Failure messages name the line's call rather than dump its bytes; found
// by GoogleTest in the namespace of the type.
namespace confine {
using harness::operator<<;
}  // namespace confine

namespace {

constexpr std::uint32_t kill = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;

// What the kernel answers for DATA under PROGRAM, for the instructions
// that the filter uses.  Anything the kernel would refuse to load (an
// unknown instruction, a load outside seccomp_data or not word-aligned, a
// jump past the end, running off the end) throws, failing the case.
std::uint32_t verdict(const std::vector<sock_filter> &program, const seccomp_data &data)
{
  if (program.empty() || program.size() > BPF_MAXINSNS) {
    throw std::length_error("a filter of " + std::to_string(program.size()) + " instructions");
  }
  std::uint32_t accumulator = 0;
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter &op = program[pc];
    std::size_t skip = 0;
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (op.k % sizeof accumulator != 0 || op.k > sizeof data - sizeof accumulator) {
          throw std::out_of_range("a load at offset " + std::to_string(op.k));
        }
        std::memcpy(&accumulator, reinterpret_cast<const char *>(&data) + op.k,  // NOLINT
                    sizeof accumulator);
        continue;
      case BPF_JMP | BPF_JEQ | BPF_K:
        skip = accumulator == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        skip = accumulator >= op.k ? op.jt : op.jf;
        break;
      case BPF_RET | BPF_K:
        return op.k;
      default:
        throw std::invalid_argument("instruction " + std::to_string(op.code) + " at " + std::to_string(pc));
    }
    if (pc + skip + 1 >= program.size()) {
      throw std::out_of_range("a jump past the end at " + std::to_string(pc));
    }
    pc += skip;
  }
  throw std::out_of_range("the filter runs off its end");
}

// The harness's own path and report descriptor, as made up for these
// cases: the path's address has both halves set, so that a filter that
// compared only one would be seen.
const confine::Harness made_up{std::uint64_t{sizeof(void *) == 8 ? 0x0000'7f12'3456'7890U : 0x1234'5670U}, 7};
// Made once, on first use, rather than while the suite is loaded.
const std::vector<sock_filter> &program()
{
  static const std::vector<sock_filter> made = confine::filter(made_up);
  return made;
}

// Arguments that no rule asks for, so that a rule that looked at the wrong
// one would be seen.
constexpr std::uint64_t filler = 0xa5a5'a5a5'5a5a'5a5aU;

seccomp_data call(long nr, const std::vector<std::pair<unsigned, std::uint64_t>> &args = {})
{
  seccomp_data data{};
  data.nr = static_cast<int>(nr);
  data.arch = confine::audit_arch();
  std::fill(std::begin(data.args), std::end(data.args), filler);
  for (const auto &[index, value] : args) {
    data.args[index] = value;  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
  }
  return data;
}

// ---- Each line of the target's policy, as it stands ----

// The call of RULE with the arguments that it asks for.
seccomp_data matching(const confine::Rule &rule)
{
  seccomp_data data = call(rule.call);
  for (std::size_t i = 0; i < rule.conditions; ++i) {
    const confine::Condition &c = rule.condition.at(i);
    data.args[c.argument] = c.value;  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
  }
  return data;
}

class Line : public testing::TestWithParam<confine::Rule> {};

TEST_P(Line, TakesItsCallWithItsArguments)
{
  EXPECT_EQ(verdict(program(), matching(GetParam())), GetParam().action) << GetParam().reason;
}

TEST_P(Line, KillsItsCallWithAnyOtherArgument)
{
  const confine::Rule &rule = GetParam();
  for (std::size_t i = 0; i < rule.conditions; ++i) {
    const confine::Condition &c = rule.condition.at(i);
    // Each half alone: a filter that loaded a half from the wrong end of
    // the word would take one of these.
    for (const std::uint64_t flip : {std::uint64_t{1}, std::uint64_t{1} << 32U, ~std::uint64_t{0}}) {
      seccomp_data data = matching(GetParam());
      data.args[c.argument] ^= flip;  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
      EXPECT_EQ(verdict(program(), data), kill) << "argument " << c.argument << " flipped by " << flip;
    }
  }
}

TEST_P(Line, KillsItsCallFromAnotherArchitecture)
{
  seccomp_data data = matching(GetParam());
  data.arch = confine::audit_arch() == AUDIT_ARCH_I386 ? AUDIT_ARCH_X86_64 : AUDIT_ARCH_I386;
  EXPECT_EQ(verdict(program(), data), kill);
  // An ABI that reports the same architecture marks its numbers instead.
  if (const std::uint32_t bit = confine::target().other_abi_bit; bit != 0) {
    data = matching(GetParam());
    data.nr = static_cast<int>(static_cast<std::uint32_t>(data.nr) | bit);
    EXPECT_EQ(verdict(program(), data), kill) << "a call of the other ABI";
  }
}

INSTANTIATE_TEST_SUITE_P(Allowlist, Line, testing::ValuesIn(confine::rules(made_up)),
                         [](const testing::TestParamInfo<confine::Rule> &row) {
                           return std::string(row.param.name) + "_" + std::to_string(row.index);
                         });

TEST(Allowlist, DeclaresTheArchitectureOfThisBuild)
{
  // The kernel names an ABI by its ELF machine, with a bit for a 64-bit
  // class and one for little-endian byte order; the suite's own program is
  // of the ABI that installs the filter and that the confined program runs.
  constexpr std::uint32_t machine_bits = 0xffff;
  const elf::Image self = elf::read("/proc/self/exe");
  const std::uint32_t declared = confine::audit_arch();
  EXPECT_EQ(declared & machine_bits, self.header.e_machine);
  EXPECT_EQ((declared & __AUDIT_ARCH_64BIT) != 0, self.header.e_ident[EI_CLASS] == ELFCLASS64);
  EXPECT_EQ((declared & __AUDIT_ARCH_LE) != 0, self.header.e_ident[EI_DATA] == ELFDATA2LSB);
  EXPECT_EQ(declared & ~(machine_bits | __AUDIT_ARCH_64BIT | __AUDIT_ARCH_LE), 0U)
      << "an ABI convention of another ABI of the same machine";
}

TEST(Allowlist, EachCallIsListedOnce)
{
  std::vector<long> calls;
  for (const confine::Rule &rule : confine::rules(made_up)) {
    calls.push_back(rule.call);
  }
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(std::adjacent_find(calls.begin(), calls.end()), calls.end())
      << "a call listed twice: its second line is never reached";
}

TEST(Allowlist, EveryOtherCallNearTheListedOnesIsKilled)
{
  // Every number around the listed ones, which on mips begin at the ABI's
  // base, holds the calls that a program would reach for next.
  const std::vector<confine::Rule> rules = confine::rules(made_up);
  const auto [lowest, highest] =
      std::minmax_element(rules.begin(), rules.end(),
                          [](const confine::Rule &a, const confine::Rule &b) { return a.call < b.call; });
  constexpr long margin = 64;
  int killed = 0;
  for (long nr = std::max(0L, lowest->call - margin); nr <= highest->call + margin; ++nr) {
    if (std::none_of(rules.begin(), rules.end(), [&](const confine::Rule &r) { return r.call == nr; })) {
      EXPECT_EQ(verdict(program(), call(nr)), kill) << "call " << nr;
      ++killed;
    }
  }
  EXPECT_GT(killed, margin);
}

// ---- What the policy must say on every target, whatever its lines ----

struct Sample {
  std::string name;
  seccomp_data data;
  std::uint32_t expected = 0;
};

using harness::operator<<;

class Policy : public testing::TestWithParam<Sample> {};

TEST_P(Policy, Answers) { EXPECT_EQ(verdict(program(), GetParam().data), GetParam().expected); }

std::vector<Sample> policy()
{
  const std::uint64_t path = made_up.exec_path;
  constexpr std::uint64_t next_string = 8;
  constexpr std::uint64_t page = 4096;
  const auto report = static_cast<std::uint64_t>(made_up.report);
  // A start-up with no RELRO segment to seal has no reason to make memory read-only.
  const std::uint32_t sealed_relro = confine::target().relro == confine::Relro::sealed ? allow : kill;
  std::vector<Sample> samples{
      {"ExecOfTheHarnessPath", call(SYS_execve, {{0, path}}), allow},
      {"ExecOfAnotherPath", call(SYS_execve, {{0, path + next_string}}), kill},
      {"ReportOfAFailedExec", call(SYS_write, {{0, report}, {2, sizeof(int)}}), allow},
      {"WriteToStandardOutput", call(SYS_write, {{0, 1}, {2, sizeof(int)}}), kill},
      {"LongerWriteToTheReportPipe", call(SYS_write, {{0, report}, {2, page}}), kill},
      {"Read", call(SYS_read, {{0, 0}}), kill},
      {"OpenAt", call(SYS_openat, {{0, static_cast<std::uint64_t>(AT_FDCWD)}}), kill},
      {"ExitGroup", call(SYS_exit_group, {{0, 0}}), allow},
      {"MprotectReadOnly", call(SYS_mprotect, {{2, PROT_READ}}), sealed_relro},
      {"MprotectWritable", call(SYS_mprotect, {{2, PROT_READ | PROT_WRITE}}), kill},
      {"MprotectExecutable", call(SYS_mprotect, {{2, PROT_READ | PROT_EXEC}}), kill},
      {"GetrandomNonBlocking", call(SYS_getrandom, {{2, GRND_NONBLOCK}}), allow},
      {"GetrandomBlocking", call(SYS_getrandom, {{2, 0}}), kill},
      {"GetrandomFromTheRandomPool", call(SYS_getrandom, {{2, GRND_RANDOM}}), kill},
      {"FutexWake", call(SYS_futex, {{1, FUTEX_WAKE_PRIVATE}}), allow},
      {"FutexWait", call(SYS_futex, {{1, FUTEX_WAIT_PRIVATE}}), kill},
      {"FutexSharedWake", call(SYS_futex, {{1, FUTEX_WAKE}}), kill},
      {"Clone", call(SYS_clone), kill},
  };
#ifdef SYS_readlink
  samples.push_back({"ReadlinkRefused", call(SYS_readlink), SECCOMP_RET_ERRNO | ENOENT});
#else
  samples.push_back({"ReadlinkatRefused", call(SYS_readlinkat), SECCOMP_RET_ERRNO | ENOENT});
#endif
#ifdef SYS_prlimit64
  // A start-up that reads the limit with an older call has no reason to make this one.
  const std::uint32_t own_stack = confine::target().stack_limit_call == SYS_prlimit64 ? allow : kill;
  samples.insert(
      samples.end(),
      {{"PrlimitOwnStackRead", call(SYS_prlimit64, {{0, 0}, {1, RLIMIT_STACK}, {2, 0}}), own_stack},
       {"PrlimitOfAnotherProcess", call(SYS_prlimit64, {{0, 1}, {1, RLIMIT_STACK}, {2, 0}}), kill},
       {"PrlimitWithANewLimit", call(SYS_prlimit64, {{0, 0}, {1, RLIMIT_STACK}, {2, path}}), kill}});
#endif
#ifdef SYS_readlink
  // Refused whichever of the two the C library reads /proc/self/exe with.
  samples.push_back({"ReadlinkatRefusedToo", call(SYS_readlinkat), SECCOMP_RET_ERRNO | ENOENT});
#endif
  // Fresh memory, as the start-up maps it: at no address of its own
  // choosing, read-write, private, anonymous, descriptor -1 however the
  // C library widens it.  Anything more is killed.
#ifdef SYS_mmap2
  constexpr long map = SYS_mmap2;
#else
  constexpr long map = SYS_mmap;
#endif
  constexpr std::uint64_t read_write = PROT_READ | PROT_WRITE;
  constexpr std::uint64_t anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
  constexpr std::uint64_t no_file = std::numeric_limits<std::uint32_t>::max();  // -1, zero-extended
  constexpr std::uint64_t no_file_signed = ~std::uint64_t{0};                   // -1, sign-extended
  const auto mapping = [&](std::uint64_t address, std::uint64_t prot, std::uint64_t flags, std::uint64_t fd) {
    return call(map, {{0, address}, {1, page}, {2, prot}, {3, flags}, {4, fd}});
  };
  samples.insert(
      samples.end(),
      {{"MapAnonymous", mapping(0, read_write, anonymous, no_file), allow},
       {"MapAnonymousSignExtendedDescriptor", mapping(0, read_write, anonymous, no_file_signed), allow},
       {"MapExecutable", mapping(0, read_write | PROT_EXEC, anonymous, no_file), kill},
       {"MapReadOnlyExecutable", mapping(0, PROT_READ | PROT_EXEC, anonymous, no_file), kill},
       {"MapOfAFile", mapping(0, read_write, MAP_PRIVATE, 3), kill},
       {"MapAnonymousWithADescriptor", mapping(0, read_write, anonymous, 3), kill},
       {"MapShared", mapping(0, read_write, MAP_SHARED | MAP_ANONYMOUS, no_file), kill},
       {"MapFixed", mapping(0, read_write, anonymous | MAP_FIXED, no_file), kill},
       {"MapAtAnAddress", mapping(path, read_write, anonymous, no_file), kill},
       {"MapDescriptorHighHalfOnly", mapping(0, read_write, anonymous, no_file_signed ^ no_file), kill}});
  // Standard error is written only under a run's own addition of it.
  samples.insert(samples.end(), {{"WarningWriteWithoutTheAddition", call(SYS_write, {{0, 2}}), kill},
                                 {"WarningWritevWithoutTheAddition", call(SYS_writev, {{0, 2}}), kill}});
  return samples;
}

INSTANTIATE_TEST_SUITE_P(Confinement, Policy, testing::ValuesIn(policy()), harness::row_name);

// ---- The deny list: killed whatever the allowlist or a run adds ----

// Arguments that a call of the list might be given: none that a rule asks
// for, and each argument of every line and of the harness's own, so that
// no line's arguments open a way through.
std::vector<seccomp_data> attempts(const confine::Denied &denied)
{
  std::vector<seccomp_data> out{call(denied.call)};
  for (const confine::Rule &rule : confine::rules(made_up)) {
    seccomp_data data = matching(rule);
    data.nr = static_cast<int>(denied.call);
    out.push_back(data);
  }
  if (denied.but_the_harness) {
    constexpr std::uint64_t next_string = 8;
    out.push_back(call(denied.call, {{0, made_up.exec_path + next_string}}));
  }
  return out;
}

// Succeeds when PROGRAM kills every attempt at DENIED but the harness's own exec.
testing::AssertionResult kills_every_attempt(const std::vector<sock_filter> &program,
                                             const confine::Denied &denied)
{
  for (const seccomp_data &data : attempts(denied)) {
    const bool the_harness_exec = denied.but_the_harness && data.args[0] == made_up.exec_path;
    if (!the_harness_exec && verdict(program, data) != kill) {
      return testing::AssertionFailure() << denied.name << " is let through, which " << denied.reason;
    }
  }
  return testing::AssertionSuccess();
}

// One case for the whole list, rather than a row per call: each row is a
// process of its own, which under an emulator costs more than the list.
// A failure names its call.
TEST(DenyList, EachCallIsKilledWhateverTheAllowlistSays)
{
  for (const confine::Denied &denied : confine::denied()) {
    EXPECT_TRUE(kills_every_attempt(program(), denied));
    // The same call allowed outright by a run's addition, which the filter
    // tests before every line of the allowlist: were the list not first,
    // the addition would let the call through, as a line would.
    if (!denied.but_the_harness) {
      const confine::Rule allowed{denied.call, allow,       0,
                                  {},          denied.name, "an addition that allows it outright"};
      EXPECT_TRUE(kills_every_attempt(confine::filter(made_up, {allowed}), denied)) << "under an addition";
    }
  }
}

TEST(DenyList, NoLineOfTheAllowlistNamesACallOfIt)
{
  for (const confine::Denied &denied : confine::denied()) {
    for (const confine::Rule &rule : confine::rules(made_up)) {
      EXPECT_FALSE(rule.call == denied.call && !denied.but_the_harness)
          << "the allowlist's line for " << rule.name << " (" << rule.reason
          << ") names a call that must never be made: " << denied.reason;
    }
  }
}

TEST(DenyList, HoldsEachKindOfCall)
{
  // The list as the target numbers it still holds a call of each kind,
  // whatever its #ifdefs leave out.
  const std::vector<confine::Denied> list = confine::denied();
  for (const long nr :
       {long{SYS_openat}, long{SYS_unlinkat}, long{SYS_linkat}, long{SYS_execve}, long{SYS_execveat},
        long{SYS_clone}, long{SYS_socket}, long{SYS_connect}, long{SYS_bind}, long{SYS_ptrace},
        long{SYS_kill}, long{SYS_tgkill}, long{SYS_mount}, long{SYS_setuid}}) {
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const confine::Denied &d) { return d.call == nr; }))
        << "call " << nr << " is not on the deny list";
  }
}

// Every call that makes a process or runs a program, as the target numbers
// it, is on the deny list and killed, whatever a line of the allowlist
// says: one that left the list for an allowlist would otherwise pass both
// cases above.
TEST(DenyList, HoldsEveryCallThatMakesAProcess)
{
  std::vector<long> calls{SYS_clone, SYS_execve, SYS_execveat};
#ifdef SYS_clone3
  calls.push_back(SYS_clone3);
#endif
#ifdef SYS_fork
  calls.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
  calls.push_back(SYS_vfork);
#endif
  const std::vector<confine::Denied> list = confine::denied();
  for (const long nr : calls) {
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const confine::Denied &d) { return d.call == nr; }))
        << "call " << nr << " makes a process, and is not on the deny list";
    EXPECT_EQ(verdict(program(), call(nr)), kill) << "call " << nr << " makes a process, and is let through";
  }
}

// ---- A run's own additions to the policy ----

// Under the additions that a row asks for, the calls that they name pass
// with their arguments, and every other call meets the policy as before:
// the additions widen one run's policy and no other's, and narrow nothing.
TEST(Additions, WidenTheirRunAlone)
{
  const std::vector<sock_filter> warned = confine::filter(made_up, confine::standard_error_writes());
  const auto report = static_cast<std::uint64_t>(made_up.report);
  const std::vector<Sample> samples{
      {"WriteToStandardError", call(SYS_write, {{0, 2}}), allow},
      {"WritevToStandardError", call(SYS_writev, {{0, 2}}), allow},
      {"WriteToStandardOutput", call(SYS_write, {{0, 1}}), kill},
      {"WritevToStandardOutput", call(SYS_writev, {{0, 1}}), kill},
      {"WriteToADescriptorWithItsHighHalfSet", call(SYS_write, {{0, 2U + (std::uint64_t{1} << 32U)}}), kill},
      {"ReportOfAFailedExec", call(SYS_write, {{0, report}, {2, sizeof(int)}}), allow},
      {"LongerWriteToTheReportPipe", call(SYS_write, {{0, report}, {2, 4096}}), kill},
      {"ExitGroup", call(SYS_exit_group, {{0, 0}}), allow},
      {"OpenAt", call(SYS_openat, {{0, static_cast<std::uint64_t>(AT_FDCWD)}}), kill},
  };
  for (const Sample &sample : samples) {
    EXPECT_EQ(verdict(warned, sample.data), sample.expected) << sample.name;
  }
  // Each listed line still takes its own call with its own arguments.
  for (const confine::Rule &rule : confine::rules(made_up)) {
    EXPECT_EQ(verdict(warned, matching(rule)), rule.action) << rule.name;
  }
}

}  // namespace
