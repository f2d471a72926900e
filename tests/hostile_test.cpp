// hostile_test: the built program, started in an environment hostile to the C library's own start-up.
//
// main reads no variable, but the static program carries glibc's start-up,
// which parses the environment before main: the tunables (whose parser
// was the site of a local root exploit in 2023), the loader's variables
// that a static program keeps a part of, and malloc's settings.  Each row
// expects exit status 0 and nothing written; a row that names the loud
// library also shows that nothing loaded it, since it writes when loaded.
// Under the filter, the same rows show that nothing was opened.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "harness/child.hpp"
#include "harness/fixture.hpp"

namespace {

struct Hostile {
  std::string name;
  child::Setting setting;
  child::Needs needs{};
};

[[maybe_unused]] void PrintTo(const Hostile &row, std::ostream *out) { *out << row.name; }

// The kernel takes one variable of at most 32 pages; this is most of that.
constexpr std::size_t oversized = std::size_t{100} * 1000;

std::string repeated(const std::string &part, std::size_t size)
{
  std::string whole;
  while (whole.size() + part.size() <= size) {
    whole += part;
  }
  return whole;
}

struct Environment {
  std::string name;
  std::vector<std::string> env;
  // A dynamic loader would act on it, loading a library or writing what it
  // was asked to show, as it must; a static program has no loader to.
  bool for_loader = false;
  // Whether the start-up keeps to the filter's calls: glibc copies a
  // tunables string too long for the rest of its data page into memory
  // that it maps for the purpose, a call that the filter does not allow.
  bool confinable = true;
};

std::vector<Environment> environments()
{
  const std::string loud = facts::loud_library;
  return {
      // Names within values, values that are names, names that end in a
      // dot, empty names and values, a value out of every range, a name
      // that glibc has not got, and the variable given twice.
      {"TunablesMalformed",
       {"GLIBC_TUNABLES=glibc.malloc.mxfast=glibc.malloc.mxfast=A:glibc.malloc.check=glibc.malloc.check="
        "glibc.malloc.check=2:=:::glibc.=x:glibc.malloc.tcache_count=:glibc.malloc.perturb=-1:"
        "glibc.malloc.top_pad=99999999999999999999999:no.such.tunable=1:glibc.malloc",
        "GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.check=3"},
       false},
      {"TunablesOversizedNested",
       {"GLIBC_TUNABLES=" + repeated("glibc.malloc.mxfast=glibc.malloc.mxfast=1:", oversized)},
       false,
       false},
      {"TunablesOversizedValue",
       {"GLIBC_TUNABLES=glibc.malloc.perturb=" + std::string(oversized, '9')},
       false,
       false},
      {"LoaderPreload", {"LD_PRELOAD=" + loud, "LD_AUDIT=" + loud}, true},
      {"LoaderLibraryPath", {"LD_LIBRARY_PATH=" + std::string(facts::loud_folder)}, true},
      // What a static program's share of the loader reads, or a loader
      // would: none of it may make the program write or open anything.
      {"LoaderDebug",
       {"LD_DEBUG=all", "LD_SHOW_AUXV=1", "LD_BIND_NOW=1", "LD_WARN=1", "LD_PROFILE=libc.so.6"},
       true},
      {"MallocSettings",
       {"MALLOC_CHECK_=3", "MALLOC_PERTURB_=165", "MALLOC_TOP_PAD_=0", "MALLOC_TRIM_THRESHOLD_=0",
        "MALLOC_MMAP_THRESHOLD_=0", "MALLOC_MMAP_MAX_=0", "MALLOC_ARENA_MAX=1", "MALLOC_ARENA_TEST=1"},
       false},
  };
}

// Each environment twice: as it is, and under the filter, which only a
// static, unsanitized build can start under, where its calls allow.
std::vector<Hostile> rows()
{
  std::vector<Hostile> out;
  for (const Environment &e : environments()) {
    child::Setting setting;
    setting.env = e.env;
    out.push_back({e.name, setting, {e.for_loader, false}});
    if (e.confinable) {
      setting.confined = true;
      out.push_back({e.name + "Confined", setting, {true, true}});
    }
  }
  return out;
}

// Every row here is aimed at glibc's start-up.
class StartUp : public child::Rows<Hostile> {
 protected:
  [[nodiscard]] child::Needs needs() const override
  {
    child::Needs needs = GetParam().needs;
    needs.c_library_start_up = true;
    return needs;
  }
};

TEST_P(StartUp, ExitsZeroSilently)
{
  EXPECT_TRUE(child::silent_success(child::run_target(facts::program, GetParam().setting)));
}

INSTANTIATE_TEST_SUITE_P(Hostile, StartUp, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Hostile> &row) { return row.param.name; });

}  // namespace
