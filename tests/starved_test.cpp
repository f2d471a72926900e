// starved_test: the built program, started with almost nothing to start with.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "child.hpp"

namespace {

constexpr const char *program = facts::program;

// The suite is built with the program's flags, so this tells whether the
// program carries AddressSanitizer, whose shadow memory alone is terabytes
// of address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct Starved {
  std::string name;
  std::vector<child::Limit> limits;
  bool static_only = false;       // a dynamic loader cannot meet this limit
  bool unsanitized_only = false;  // nor can a sanitizer runtime
  bool confined = false;          // under the harness's seccomp filter
};

[[maybe_unused]] void PrintTo(const Starved &row, std::ostream *out) { *out << row.name; }

class Limits : public testing::TestWithParam<Starved> {};

TEST_P(Limits, ExitsZeroSilently)
{
  if (child::emulated()) {
    GTEST_SKIP() << "the limit would fall on the emulator, which needs far more than main";
  }
  if (GetParam().unsanitized_only && sanitized) {
    GTEST_SKIP() << "the sanitizer runtime cannot start under this limit";
  }
  if (GetParam().static_only && !facts::links_static) {
    GTEST_SKIP() << "main is linked dynamically, and its loader opens each library, which this row forbids";
  }
  child::Setting setting;
  setting.limits = GetParam().limits;
  setting.confined = GetParam().confined;
  EXPECT_TRUE(child::silent_success(child::run_target(program, setting)));
}

constexpr rlim_t kibibyte = 1024;
constexpr rlim_t mebibyte = kibibyte * kibibyte;

INSTANTIATE_TEST_SUITE_P(Starved, Limits,
                         testing::Values(
                             // 0, 1 and 2 are open, so not one more descriptor can be had.
                             Starved{"NoFreeDescriptor", {{RLIMIT_NOFILE, 3}}, true},
                             Starved{"AddressSpace16MiB", {{RLIMIT_AS, 16 * mebibyte}}, false, true},
                             Starved{"Stack128KiB", {{RLIMIT_STACK, 128 * kibibyte}}},
                             // No file, descriptor, sleep, thread, process or socket: only the
                             // calls of the C library's own start-up.  A dynamic build's loader,
                             // the sanitizers and valgrind all open files; their builds are the
                             // dynamic ones.
                             Starved{"NoSystemCallButStartUp", {}, true, true, true}),
                         [](const testing::TestParamInfo<Starved> &row) { return row.param.name; });

// Copies the program into an otherwise empty folder, removed afterwards.
class LoneRoot : public testing::Test {
 protected:
  void SetUp() override
  {
    const std::string copy = scratch_.file("main");
    std::ifstream from(program, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
    to.close();
    ASSERT_TRUE(to) << "cannot copy " << program;
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  }

  child::Scratch scratch_;
};

TEST_F(LoneRoot, ExitsZeroSilently)
{
  if (geteuid() != 0) {
    GTEST_SKIP() << "chroot needs root";
  }
  if (child::emulated()) {
    GTEST_SKIP() << "the emulator cannot start in a root that holds only main";
  }
  if (!facts::links_static) {
    GTEST_SKIP() << "main is linked dynamically, so it cannot start without its libraries";
  }
  child::Setting setting;
  setting.root = scratch_.dir();
  setting.env = std::vector<std::string>{};
  EXPECT_TRUE(child::silent_success(child::run("/main", setting)));
}

}  // namespace
