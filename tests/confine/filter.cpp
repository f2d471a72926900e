// filter: the seccomp filter of a confined run, built from the target's allowlist.

#include "confine/filter.hpp"

#include <linux/audit.h>
#include <linux/futex.h>
#include <linux/random.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <ctime>

#ifdef __x86_64__
#include <asm/prctl.h>
#endif

// ARM's private calls, numbered from __ARM_NR_BASE, have no SYS_ name.
#if defined(__arm__) && !defined(SYS_set_tls)
#define SYS_set_tls __ARM_NR_set_tls  // NOLINT(cppcoreguidelines-macro-usage): pasted to by the allowlist.
#endif

namespace confine {
namespace {

// seccomp_data holds each argument as a 64-bit word in the target's own
// byte order, and the filter can load only 32 bits at a time: on a
// big-endian target the low half is the second word.
constexpr bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr std::uint32_t half = sizeof(std::uint32_t);
constexpr unsigned half_bits = 32;

constexpr std::uint32_t low_half_at(unsigned argument)
{
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t)) +
         (big_endian ? half : 0);
}

constexpr std::uint32_t high_half_at(unsigned argument)
{
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t)) +
         (big_endian ? 0 : half);
}

// The allowlist is the build's choice for its target, one line per call
// with its reason.  Each name is looked up in the target's own
// <sys/syscall.h>, so a call that the target does not have cannot be
// listed for it.
// Only the preprocessor can paste SYS_ to a name, so these are macros.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define ALLOW(call, reason) Rule{SYS_##call, SECCOMP_RET_ALLOW, 0, {}, #call, reason},
#define ALLOW_ARG_EQ(call, index, equal_to, reason) \
  Rule{SYS_##call, SECCOMP_RET_ALLOW, 1, {{{index, equal_to}, {}}}, #call, reason},
#define ALLOW_ARGS_EQ(call, index, equal_to, second, second_equal_to, reason) \
  Rule{SYS_##call, SECCOMP_RET_ALLOW, 2, {{{index, equal_to}, {second, second_equal_to}}}, #call, reason},
// Fresh memory of the program's own, and nothing else that the call can
// do: no address of its choosing (so no mapping is replaced), readable and
// writable but never executable, private, and backed by no file.
#define ALLOW_ANONYMOUS_MAPPING(call, reason) \
  Rule{SYS_##call, SECCOMP_RET_ALLOW, 4, anonymous_mapping, #call, reason},
#define REFUSE(call, error, reason) Rule{SYS_##call, SECCOMP_RET_ERRNO | (error), 0, {}, #call, reason},
#define TARGET(audit_arch, other_abi_bit, relro, stack_limit_call)
// NOLINTEND(cppcoreguidelines-macro-usage)
constexpr std::array<Condition, 4> anonymous_mapping{{{0, 0},
                                                      {2, PROT_READ | PROT_WRITE},
                                                      {3, MAP_PRIVATE | MAP_ANONYMOUS},
                                                      {4, static_cast<std::uint64_t>(-1), Width::int_sized}}};
constexpr std::array allowlist{
#include MAIN_ALLOWLIST
};
#undef ALLOW
#undef ALLOW_ARG_EQ
#undef ALLOW_ARGS_EQ
#undef ALLOW_ANONYMOUS_MAPPING
#undef REFUSE
#undef TARGET

// The kernel tells one ABI's calls from another's by the architecture
// field alone, and their numbers differ, so each allowlist names its own;
// the file is read a second time for that declaration alone.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define ALLOW(...)
#define ALLOW_ARG_EQ(...)
#define ALLOW_ARGS_EQ(...)
#define ALLOW_ANONYMOUS_MAPPING(...)
#define REFUSE(...)
#define TARGET(audit_arch, other_abi_bit, relro, stack_limit_call) \
  audit_arch, other_abi_bit, relro, stack_limit_call
// NOLINTEND(cppcoreguidelines-macro-usage)
constexpr Target declared{
#include MAIN_ALLOWLIST
};
#undef ALLOW
#undef ALLOW_ARG_EQ
#undef ALLOW_ARGS_EQ
#undef ALLOW_ANONYMOUS_MAPPING
#undef REFUSE
#undef TARGET
static_assert(declared.audit_arch != 0, "the allowlist declares no TARGET");
constexpr std::uint32_t arch = declared.audit_arch;

// The deny list, the same file on every target, whose calls the target's
// own <sys/syscall.h> numbers.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define DENY(call, reason) Denied{SYS_##call, #call, reason, false},
#define DENY_BUT_THE_HARNESS(call, reason) Denied{SYS_##call, #call, reason, true},
// NOLINTEND(cppcoreguidelines-macro-usage)
constexpr std::array denylist{
#include "confine/deny.def"
};
#undef DENY
#undef DENY_BUT_THE_HARNESS

// BPF_STMT and BPF_JUMP, spelled as functions.
sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
  return sock_filter{code, if_true, if_false, k};
}

constexpr std::uint16_t load = BPF_LD | BPF_W | BPF_ABS;
constexpr std::uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
constexpr std::uint16_t give = BPF_RET | BPF_K;

constexpr std::uint32_t all_ones = ~std::uint32_t{0};
constexpr std::uint32_t sign_bit = std::uint32_t{1} << (half_bits - 1);

// What becomes of a call that a rule's number takes but its arguments do not.
enum class Otherwise {
  killed,      // the allowlist's own lines: each call is listed once, so no later line could take it
  next_rules,  // a run's additions: the call goes on to the rest of the policy
};

// The test of one rule, entered with the call's number in the accumulator.
// Its arguments replace the number there, so a call whose arguments do not
// match either is killed at the end of the block, or has its number loaded
// again for the rules after it.
void append(const Rule &rule, Otherwise otherwise, std::vector<sock_filter> &program)
{
  std::vector<sock_filter> body;
  std::vector<std::size_t> mismatches;  // the jumps taken when an argument differs
  const auto expect = [&](std::uint32_t offset, std::uint32_t value) {
    body.push_back(statement(load, offset));
    mismatches.push_back(body.size());
    body.push_back(jump(equal, value, 0, 0));
  };
  for (std::size_t i = 0; i < rule.conditions; ++i) {
    const Condition &c = rule.condition.at(i);
    const auto low = static_cast<std::uint32_t>(c.value);
    if (c.width == Width::all_64_bits) {
      expect(low_half_at(c.argument), low);
      expect(high_half_at(c.argument), static_cast<std::uint32_t>(c.value >> half_bits));
    } else if ((low & sign_bit) == 0) {
      expect(low_half_at(c.argument), low);
      expect(high_half_at(c.argument), 0);
    } else {
      // Zero-extended, or else sign-extended.
      expect(low_half_at(c.argument), low);
      body.push_back(statement(load, high_half_at(c.argument)));
      body.push_back(jump(equal, 0, 1, 0));
      mismatches.push_back(body.size());
      body.push_back(jump(equal, all_ones, 0, 0));
    }
  }
  body.push_back(statement(give, rule.action));
  if (rule.conditions > 0) {
    body.push_back(otherwise == Otherwise::killed ? statement(give, SECCOMP_RET_KILL_PROCESS)
                                                  : statement(load, offsetof(seccomp_data, nr)));
    for (const std::size_t i : mismatches) {
      body[i].jf = static_cast<std::uint8_t>(body.size() - 2 - i);
    }
  }
  program.push_back(
      jump(equal, static_cast<std::uint32_t>(rule.call), 0, static_cast<std::uint8_t>(body.size())));
  program.insert(program.end(), body.begin(), body.end());
}

}  // namespace

const Target &target() { return declared; }

std::uint32_t audit_arch() { return arch; }

std::vector<Rule> rules(const Harness &harness)
{
  std::vector<Rule> all{
      Rule{SYS_execve,
           SECCOMP_RET_ALLOW,
           1,
           {{{0, harness.exec_path}, {}}},
           "execve",
           "the harness's exec of the program, with its own path: the program cannot start another"},
      Rule{SYS_write,
           SECCOMP_RET_ALLOW,
           2,
           {{{0, static_cast<std::uint64_t>(harness.report)}, {2, sizeof(int)}}},
           "write",
           "the harness's report of a failed exec, one errno on its report pipe, closed once the exec "
           "succeeds"},
  };
  all.insert(all.end(), allowlist.begin(), allowlist.end());
  return all;
}

std::vector<Denied> denied() { return {denylist.begin(), denylist.end()}; }

std::vector<sock_filter> filter(const Harness &harness, const std::vector<Rule> &added)
{
  std::vector<sock_filter> program{statement(load, offsetof(seccomp_data, arch)), jump(equal, arch, 1, 0),
                                   statement(give, SECCOMP_RET_KILL_PROCESS),
                                   statement(load, offsetof(seccomp_data, nr))};
  // An ABI that shares another's architecture field (x32 shares x86-64's)
  // marks its calls by a bit of the number instead.
  if (declared.other_abi_bit != 0) {
    program.insert(program.end(), {jump(BPF_JMP | BPF_JGE | BPF_K, declared.other_abi_bit, 0, 1),
                                   statement(give, SECCOMP_RET_KILL_PROCESS)});
  }
  // Before anything that could take them.  The harness's exec is left to
  // its own rule, which takes its path and kills any other.
  for (const Denied &call : denylist) {
    if (!call.but_the_harness) {
      program.insert(program.end(), {jump(equal, static_cast<std::uint32_t>(call.call), 0, 1),
                                     statement(give, SECCOMP_RET_KILL_PROCESS)});
    }
  }
  for (const Rule &rule : added) {
    append(rule, Otherwise::next_rules, program);
  }
  for (const Rule &rule : rules(harness)) {
    append(rule, Otherwise::killed, program);
  }
  program.push_back(statement(give, SECCOMP_RET_KILL_PROCESS));
  return program;
}

std::vector<Rule> standard_error_writes()
{
  constexpr std::uint64_t standard_error = 2;
  return {
      Rule{SYS_write,
           SECCOMP_RET_ALLOW,
           1,
           {{{0, standard_error, Width::int_sized}, {}}},
           "write",
           "the C library's own warning, on standard error"},
      Rule{SYS_writev,
           SECCOMP_RET_ALLOW,
           1,
           {{{0, standard_error, Width::int_sized}, {}}},
           "writev",
           "the C library's own warning, on standard error, as its loader writes it"},
  };
}

}  // namespace confine
