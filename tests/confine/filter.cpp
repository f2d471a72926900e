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
#define REFUSE(call, error, reason) Rule{SYS_##call, SECCOMP_RET_ERRNO | (error), 0, {}, #call, reason},
#define TARGET(audit_arch, other_abi_bit, relro, stack_limit_call)
// NOLINTEND(cppcoreguidelines-macro-usage)
constexpr std::array allowlist{
#include MAIN_ALLOWLIST
};
#undef ALLOW
#undef ALLOW_ARG_EQ
#undef ALLOW_ARGS_EQ
#undef REFUSE
#undef TARGET

// The kernel tells one ABI's calls from another's by the architecture
// field alone, and their numbers differ, so each allowlist names its own;
// the file is read a second time for that declaration alone.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define ALLOW(...)
#define ALLOW_ARG_EQ(...)
#define ALLOW_ARGS_EQ(...)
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
#undef REFUSE
#undef TARGET
static_assert(declared.audit_arch != 0, "the allowlist declares no TARGET");
constexpr std::uint32_t arch = declared.audit_arch;

// BPF_STMT and BPF_JUMP, spelled as functions.
sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
  return sock_filter{code, if_true, if_false, k};
}

constexpr std::uint16_t load = BPF_LD | BPF_W | BPF_ABS;
constexpr std::uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
constexpr std::uint16_t give = BPF_RET | BPF_K;

// The test of one rule, entered with the call's number in the accumulator.
// Its arguments replace the number there, so a call whose arguments do not
// match is killed at the end of the block: each call is listed once, and no
// later line could take it.
void append(const Rule &rule, std::vector<sock_filter> &program)
{
  std::vector<sock_filter> body;
  for (std::size_t i = 0; i < rule.conditions; ++i) {
    const Condition &c = rule.condition.at(i);
    body.insert(body.end(), {statement(load, low_half_at(c.argument)),
                             jump(equal, static_cast<std::uint32_t>(c.value), 0, 0),
                             statement(load, high_half_at(c.argument)),
                             jump(equal, static_cast<std::uint32_t>(c.value >> half_bits), 0, 0)});
  }
  body.push_back(statement(give, rule.action));
  if (rule.conditions > 0) {
    body.push_back(statement(give, SECCOMP_RET_KILL_PROCESS));
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i].code == equal) {
        body[i].jf = static_cast<std::uint8_t>(body.size() - 2 - i);
      }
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

std::vector<sock_filter> filter(const Harness &harness)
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
  for (const Rule &rule : rules(harness)) {
    append(rule, program);
  }
  program.push_back(statement(give, SECCOMP_RET_KILL_PROCESS));
  return program;
}

}  // namespace confine
