// fixture: the one place where a test asks whether this build can run its row, and is skipped when not.

#include "harness/fixture.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "facts.hpp"
#include "harness/launcher.hpp"

namespace harness {
std::optional<std::string> unmet(const Setting &setting, const Needs &needs)
{
  if (std::optional<std::string> why = Launcher::target().refusal(setting)) {
    return why;
  }
  if (!setting.root.empty() && geteuid() != 0) {
    return "chroot needs root";
  }
  if (needs.unsanitized && facts::address_sanitized) {
    return "the sanitizer runtime cannot start in this setting";
  }
  if (needs.c_library_start_up && std::string_view(facts::image_format) != "elf") {
    return "main is a " + std::string(facts::image_format) +
           " program, which has no glibc start-up for these variables to reach";
  }
  if (needs.static_link && !facts::links_static) {
    return "main is linked dynamically, and its loader opens each library, which this setting forbids";
  }
  return std::nullopt;
}

void Started::SetUp()
{
  if (const std::optional<std::string> why = unmet(setting(), needs())) {
    GTEST_SKIP() << *why;
  }
}

}  // namespace harness
