// filter: the seccomp filter under which a confined run starts its program.

#pragma once

#include <linux/filter.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace confine {

// The calls that the harness itself makes under the filter, which no
// allowlist lists since they are the harness's and not the program's: the
// exec that starts the program, and, should it fail, the report of its
// errno before the child's exit.
struct Harness {
  std::uint64_t exec_path;  // the address of the path that the exec is given
  int report;               // the descriptor that the errno is written to
};

// How much of an argument a condition compares.  An argument that the
// kernel reads as an int (a descriptor, say) is compared in its low 32
// bits alone, with the high ones either zero or the sign's extension: the
// C library may pass it either way, and on x86-64 it passes -1
// zero-extended.
enum class Width { all_64_bits, int_sized };

// One argument of a call, which must equal a value in all of its bits, or
// in an int's.
struct Condition {
  unsigned argument = 0;
  std::uint64_t value = 0;
  Width width = Width::all_64_bits;
};

// One line of the policy: a call, the arguments that it must have, and
// what becomes of it then (SECCOMP_RET_ALLOW, or SECCOMP_RET_ERRNO with an
// error for a call that is answered without being made).  Any other
// argument kills the process.
struct Rule {
  long call = 0;
  std::uint32_t action = 0;
  std::size_t conditions = 0;  // how many of those below are used
  std::array<Condition, 4> condition{};
  const char *name = "";
  const char *reason = "";
};

// Whether a target's static start-up makes a RELRO segment read-only once
// it has relocated it; a link without such a segment seals nothing.
enum class Relro { sealed, none };

// What an allowlist declares of its target beside its lines, for the
// filter and for the tests that hold the lines to it.
struct Target {
  std::uint32_t audit_arch;     // the architecture that the kernel reports for the target's calls
  std::uint32_t other_abi_bit;  // the bit of a call's number by which another ABI shares it, or 0
  Relro relro;
  long stack_limit_call;  // the call by which the start-up reads its stack limit
};

// The target of this build's allowlist.
const Target &target();

// The architecture that the kernel reports for this build's calls.
std::uint32_t audit_arch();

// The harness's own calls, then the target's allowlist, in the order that
// the filter tests them; each call is listed once.
std::vector<Rule> rules(const Harness &harness);

// A call of the deny list (confine/deny.def), which the filter kills
// before any line or addition can take it.
struct Denied {
  long call = 0;
  const char *name = "";
  const char *reason = "";
  // Killed with any arguments but the harness's own exec, which the
  // harness's rule takes instead (see Harness).
  bool but_the_harness = false;
};

// The deny list as the target numbers it.
std::vector<Denied> denied();

// A seccomp filter that lets a correct static build start and end and
// kills the process (the wait status shows SIGSYS) on the deny list's
// calls first, whatever follows, and then on anything else:
// opening, probing or statting a path, reading or writing a descriptor,
// sleeping or waiting, starting a thread or a process, opening a socket,
// or any call of the list with other arguments than its own.
//
// ADDED holds what one run allows beyond that, for a setting in which a
// correct program makes a call that no other run may: they are tested
// first, and a call that one of them does not take goes on to the rest of
// the policy, so an addition can only widen it, and only for that run.
std::vector<sock_filter> filter(const Harness &harness, const std::vector<Rule> &added = {});

// The C library's own warnings before main, such as glibc's about a
// malformed GLIBC_TUNABLES: a write to standard error, descriptor 2 only,
// in either of the calls that the C library writes with.
std::vector<Rule> standard_error_writes();

}  // namespace confine
