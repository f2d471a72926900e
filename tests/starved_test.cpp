// starved_test: the built program, started with almost nothing to start with.

#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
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

constexpr const char *program = facts::program;

struct Starved {
  std::string name;
  harness::Setting setting;
  harness::Needs needs{};
};

using harness::operator<<;

// The default setting under LIMITS.
harness::Setting starved(std::vector<harness::Limit> limits)
{
  harness::Setting setting;
  setting.limits = std::move(limits);
  return setting;
}

// The row NAME of that setting's confined twin.  A confined run is given a
// locale and a time zone, so that a main that took either from the
// environment would open its file and be killed; in the C locale, with no
// TZ, there is none to open.
Starved starved_confined(std::string name, std::vector<harness::Limit> limits)
{
  harness::Run twin = harness::confined_twin(starved(std::move(limits)));
  twin.setting.env = {"LANG=C.UTF-8", "TZ=Europe/Paris"};
  return {std::move(name), std::move(twin.setting), twin.needs};
}

class Limits : public harness::Rows<Starved> {};

TEST_P(Limits, ExitsZeroSilently)
{
  EXPECT_TRUE(harness::silent_success(harness::run_target(program, GetParam().setting)));
}

constexpr rlim_t kibibyte = 1024;
constexpr rlim_t mebibyte = kibibyte * kibibyte;
constexpr rlim_t smallest_stack = 16 * kibibyte;

INSTANTIATE_TEST_SUITE_P(
    Starved, Limits,
    testing::Values(
        // 0, 1 and 2 are open, so not one more descriptor can be had.
        Starved{"NoFreeDescriptor", starved({{RLIMIT_NOFILE, 3}}), harness::links_static()},
        Starved{"AddressSpace16MiB", starved({{RLIMIT_AS, 16 * mebibyte}}), harness::unsanitized()},
        Starved{"Stack128KiB", starved({{RLIMIT_STACK, 128 * kibibyte}})},
        // The least stack that a correct program starts in, as measured
        // (bench/README.md, "The least stack"): the kernel rounds the
        // limit down to whole pages and puts the first stack pointer a
        // random distance, up to two pages, below the arguments, so some
        // runs need a page more than others.  The margin left is less than
        // a main with a buffer of a few KiB would take.
        Starved{"Stack16KiB", starved({{RLIMIT_STACK, smallest_stack}})},
        starved_confined("Stack16KiBConfined", {{RLIMIT_STACK, smallest_stack}}),
        // A second of processor time, against a main that spins: the time
        // limit of a run is wall time, and ten seconds.  A sanitizer's
        // start-up, or valgrind's (the harness skips the row there), would
        // spend the second instead of main.
        Starved{"CpuSecond", starved({{RLIMIT_CPU, 1}}), harness::unsanitized()},
        // No file, descriptor, sleep, thread, process or socket: only the
        // calls of the C library's own start-up.  A dynamic build's loader,
        // the sanitizers and valgrind all open files; their builds are the
        // dynamic ones.
        starved_confined("NoSystemCallButStartUp", {})),
    harness::row_name);

// Copies the program into an otherwise empty folder, removed afterwards,
// and starts it there with nothing else: a dynamic build cannot start
// without its libraries.
class LoneRoot : public harness::Started {
 protected:
  LoneRoot() { setting_.root = scratch_.dir(); }

  [[nodiscard]] const harness::Setting &setting() const override { return setting_; }
  [[nodiscard]] harness::Needs needs() const override { return harness::links_static(); }

  void SetUp() override
  {
    harness::Started::SetUp();
    if (IsSkipped()) {
      return;
    }
    const std::string copy = scratch_.file("main");
    std::ifstream from(program, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
    to.close();
    ASSERT_TRUE(to) << "cannot copy " << program;
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  }

 private:
  harness::Scratch scratch_;
  harness::Setting setting_;
};

TEST_F(LoneRoot, ExitsZeroSilently)
{
  EXPECT_TRUE(harness::silent_success(harness::run_target("/main", setting())));
}

}  // namespace
