// filter: the seccomp filter of a confined run, built from the target's allowlist.

#include "confine/filter.hpp"

#include <linux/audit.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace confine {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture is known for this target"
#endif

// One line of the allowlist: a call, and when the call is allowed only
// with one argument equal to a value, that argument's index and value.
struct Rule {
  long call;
  bool checks_argument;
  unsigned argument;
  std::uint32_t value;
};

// The allowlist is the build's choice for its target, one ALLOW line per
// call with its reason beside it.  Each name is looked up in the target's
// own <sys/syscall.h>, so a call that the target does not have cannot be
// listed for it.
constexpr std::array rules{
// Only the preprocessor can paste SYS_ to a name, so these are macros.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define ALLOW(call, reason) Rule{SYS_##call, false, 0, 0},
#define ALLOW_ARG_EQ(call, index, equal_to, reason) Rule{SYS_##call, true, index, equal_to},
// NOLINTEND(cppcoreguidelines-macro-usage)
#include MAIN_ALLOWLIST
#undef ALLOW
#undef ALLOW_ARG_EQ
};

// BPF_STMT and BPF_JUMP, spelled as functions.
sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
  return sock_filter{code, if_true, if_false, k};
}

}  // namespace

std::vector<sock_filter> filter()
{
  constexpr std::uint16_t load = BPF_LD | BPF_W | BPF_ABS;
  constexpr std::uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
  const sock_filter allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const sock_filter kill = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word is read first");

  // A call made through another ABI has other numbers, so it is refused
  // whatever its number.
  std::vector<sock_filter> program{statement(load, offsetof(seccomp_data, arch)),
                                   jump(equal, audit_arch, 1, 0), kill,
                                   statement(load, offsetof(seccomp_data, nr))};
#ifdef __x86_64__
  // The x32 ABI shares x86-64's architecture field and sets this bit.
  constexpr std::uint32_t x32_bit = 0x40000000;
  program.insert(program.end(), {jump(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 0, 1), kill});
#endif
  for (const Rule &rule : rules) {
    const auto call = static_cast<std::uint32_t>(rule.call);
    if (!rule.checks_argument) {
      program.insert(program.end(), {jump(equal, call, 0, 1), allow});
      continue;
    }
    // The argument replaces the call's number in the accumulator, so a
    // call whose argument does not match is killed here: each call is
    // listed once, and no later line could allow it.
    const auto argument =
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + rule.argument * sizeof(std::uint64_t));
    program.insert(program.end(), {jump(equal, call, 0, 3), statement(load, argument),
                                   jump(equal, rule.value, 0, 1), allow, kill});
  }
  return program;
}

}  // namespace confine
