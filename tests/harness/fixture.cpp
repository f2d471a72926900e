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

}  // namespace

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
  if (needs.unsanitized && facts::address_sanitized) {
    return "the sanitizer runtime cannot start in this setting";
  }
  if (needs.c_library_start_up && std::string_view(facts::image_format) != "elf") {
    return "main is a " + std::string(facts::image_format) +
           " program, which has no glibc start-up for these variables to reach";
  }
  if (needs.links_static && !facts::links_static) {
    return "main is linked dynamically, and its loader opens each library, which this setting forbids";
  }
  return valgrind_refusal(setting);
}

void Started::SetUp()
{
  if (const std::optional<std::string> why = unmet(setting(), needs())) {
    GTEST_SKIP() << *why;
  }
}

}  // namespace harness
