// fixture: the one place where a test asks whether this build can run its row, and is skipped when not.

#include "harness/fixture.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "facts.hpp"
#include "harness/launcher.hpp"
#include "harness/watch.hpp"

#if FACTS_VALGRIND_HEADER
#include <valgrind/valgrind.h>
#endif

namespace harness {
namespace {

// Why valgrind, which follows the suite into each program that it starts,
// cannot follow it into one started in SETTING, or nothing when it can or
// when the suite does not run under valgrind.  Before the program's first
// instruction valgrind maps far more than a starved address space allows,
// writes its log and spends processor time of its own; and its calls for
// the exec meet the seccomp filter that only the program was to meet.
std::optional<std::string> valgrind_refusal(const Setting &setting)
{
#if FACTS_VALGRIND_HEADER
  if (RUNNING_ON_VALGRIND == 0) {
    return std::nullopt;
  }
  if (setting.confined) {
    return "valgrind's own calls, in the program that it follows, meet the seccomp filter";
  }
  for (const Limit &limit : setting.limits) {
    switch (limit.resource) {
      case RLIMIT_AS:
        return "valgrind cannot start in an address space of " + std::to_string(limit.value) + " bytes";
      case RLIMIT_FSIZE:
        return "valgrind cannot write its log under a file-size limit of " + std::to_string(limit.value);
      case RLIMIT_CPU:
        return "valgrind's own start-up spends most of the row's " + std::to_string(limit.value) +
               " s of processor time";
      default:
        break;
    }
  }
#else
  static_cast<void>(setting);
#endif
  return std::nullopt;
}

// Why a row that reads images of IMAGE's format cannot read main's, or
// nothing when main is one.
std::optional<std::string> another_image(const Image &image)
{
  const std::string_view format = facts::image_format;
  if (format == image.format) {
    return std::nullopt;
  }
  const bool vowel =
      !format.empty() && std::string_view("aeiou").find(format.front()) != std::string_view::npos;
  return std::string("main is ") + (vowel ? "an " : "a ") + std::string(format) + " program" +
         image.otherwise;
}

// Whether PROCESSOR is one of x86's: x86_64, or i386 to i686.
bool x86(std::string_view processor) { return processor.find("86") != std::string_view::npos; }

}  // namespace

std::optional<std::string> unmet(const Needs &needs)
{
  if (needs.room) {
    if (std::optional<std::string> why = room_refusal()) {
      return why;
    }
  }
  if (needs.unsanitized && facts::address_sanitized) {
    return "the sanitizer runtime cannot start in this setting";
  }
  if (needs.c_library_start_up) {
    if (std::optional<std::string> why =
            another_image({"elf", ", which has no glibc start-up for these variables to reach"})) {
      return why;
    }
  }
  if (needs.links_static && !facts::links_static) {
    return "main is linked dynamically, and its loader opens each library, which this setting forbids";
  }
  if (needs.image.format != nullptr) {
    if (std::optional<std::string> why = another_image(needs.image)) {
      return why;
    }
  }
  const std::string_view processor = facts::processor;
  if (needs.float_abi_choice && std::string_view(facts::float_abi).empty()) {
    return "the target's ABI has one way of passing floating point";
  }
  if (needs.x86_cet && !x86(processor)) {
    return "CET is x86's, and the target's processor is " + std::string(processor);
  }
  if (needs.startup_layout && !facts::startup_layout) {
    return "configure did not apply the start-up layout to this link (its message says why)";
  }
  if (needs.stopped_at_srand) {
    if (!std::string_view(facts::emulator).empty()) {
      return "the program runs under " + std::string(facts::emulator) +
             ", which gdb cannot stop at the program's own srand";
    }
    if (!x86(processor)) {
      return "no register of srand's argument is known for the processor " + std::string(processor);
    }
  }
  return std::nullopt;
}

std::optional<std::string> unmet(const Setting &setting, const Needs &needs)
{
  if (std::optional<std::string> why = Launcher::target().refusal(setting)) {
    return why;
  }
  if (setting.watched) {
    if (std::optional<std::string> why = room_refusal()) {
      return why;
    }
  }
  if (!setting.root.empty() && geteuid() != 0) {
    return "chroot needs root";
  }
  // A limit above the runner's own hard limit cannot be set in the child
  // without a privilege that a runner seldom has, so the row would fail
  // before the program ever ran: a runner that lowered its hard limit
  // cannot hold that row.
  for (const Limit &limit : setting.limits) {
    rlimit runner{};
    if (getrlimit(limit.resource, &runner) == 0 && runner.rlim_max != RLIM_INFINITY &&
        limit.value > runner.rlim_max) {
      return "the runner's hard limit of " + std::to_string(runner.rlim_max) + " is below the row's " +
             std::to_string(limit.value);
    }
  }
  if (std::optional<std::string> why = unmet(needs)) {
    return why;
  }
  return valgrind_refusal(setting);
}

void skip(const std::string &why) { GTEST_SKIP() << why; }

bool skips(const Needs &needs)
{
  const std::optional<std::string> why = unmet(needs);
  if (why) {
    skip(*why);
  }
  return why.has_value();
}

bool skips(const Setting &setting, const Needs &needs)
{
  const std::optional<std::string> why = unmet(setting, needs);
  if (why) {
    skip(*why);
  }
  return why.has_value();
}

void Needing::SetUp() { static_cast<void>(skips(needs())); }

void Started::SetUp() { static_cast<void>(skips(setting(), needs())); }

}  // namespace harness
