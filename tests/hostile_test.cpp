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
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "confine/filter.hpp"
#include "harness/child.hpp"
#include "harness/fixture.hpp"
#include "harness/rows.hpp"
#include "harness/verdicts.hpp"

namespace {

struct Hostile {
  std::string name;
  harness::Setting setting;
  harness::Needs needs{};
  // Why the C library may warn on standard error here, before main runs;
  // empty where nothing at all may be written.
  std::string may_warn;
};

using harness::operator<<;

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
  // A dynamic loader would act on some, loading a library or writing what
  // it was asked to show, as it must; a static program has no loader to.
  harness::Needs needs{};
  // Why the C library may warn on standard error about this environment
  // before main runs, which main cannot prevent; empty where it may not.
  std::string may_warn;
};

// glibc 2.41 tells of a GLIBC_TUNABLES that it ignores; 2.36 is silent.
constexpr const char *tunables_warning =
    "newer glibc (2.41, not 2.36) warns of a malformed or oversized GLIBC_TUNABLES before main, and ignores "
    "it";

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
       {},
       tunables_warning},
      {"TunablesOversizedNested",
       {"GLIBC_TUNABLES=" + repeated("glibc.malloc.mxfast=glibc.malloc.mxfast=1:", oversized)},
       {},
       tunables_warning},
      {"TunablesOversizedValue",
       {"GLIBC_TUNABLES=glibc.malloc.perturb=" + std::string(oversized, '9')},
       {},
       tunables_warning},
      {"LoaderPreload", {"LD_PRELOAD=" + loud, "LD_AUDIT=" + loud}, harness::links_static(), {}},
      {"LoaderLibraryPath",
       {"LD_LIBRARY_PATH=" + std::string(facts::loud_folder)},
       harness::links_static(),
       {}},
      // What a static program's share of the loader reads, or a loader
      // would: none of it may make the program write or open anything.
      {"LoaderDebug",
       {"LD_DEBUG=all", "LD_SHOW_AUXV=1", "LD_BIND_NOW=1", "LD_WARN=1", "LD_PROFILE=libc.so.6"},
       harness::links_static(),
       {}},
      {"MallocSettings",
       {"MALLOC_CHECK_=3", "MALLOC_PERTURB_=165", "MALLOC_TOP_PAD_=0", "MALLOC_TRIM_THRESHOLD_=0",
        "MALLOC_MMAP_THRESHOLD_=0", "MALLOC_MMAP_MAX_=0", "MALLOC_ARENA_MAX=1", "MALLOC_ARENA_TEST=1"},
       {},
       {}},
  };
}

// Each environment twice: as it is, and under the filter, which only a
// static, unsanitized build can start under, where its calls allow.  Where
// the C library may warn, the confined run may write standard error, and
// that run alone.
std::vector<Hostile> rows()
{
  std::vector<Hostile> out;
  for (const Environment &e : environments()) {
    harness::Setting setting;
    setting.env = e.env;
    out.push_back({e.name, setting, e.needs, e.may_warn});
  }
  return harness::with_confined_twins(std::move(out), [](const Hostile &row, harness::Setting &twin) {
    if (!row.may_warn.empty()) {
      twin.also_allowed = confine::standard_error_writes();
    }
  });
}

// The value of the GLIBC_TUNABLES that ENV gives first, which is the one
// that glibc reads.
std::string tunables_of(const std::vector<std::string> &env)
{
  const std::string name = "GLIBC_TUNABLES=";
  for (const std::string &variable : env) {
    if (variable.rfind(name, 0) == 0) {
      return variable.substr(name.size());
    }
  }
  return {};
}

// Succeeds when ERR is nothing, or only glibc's warnings about TUNABLES:
// lines that begin with its fixed prefix and hold nothing after it but
// parts of the value echoed in its two forms, the whole string or one
// value and its option.  When CUT, the harness kept only the beginning of
// what was written, and the last line may end anywhere within its echo.
testing::AssertionResult nothing_or_tunables_warning(const std::string &err, bool cut,
                                                     const std::string &tunables)
{
  const std::string prefix = "WARNING: ld.so: invalid GLIBC_TUNABLES ";
  const std::string ignored = "': ignored.";
  const auto echoed = [&](std::string_view part) {
    return !part.empty() && tunables.find(part) != std::string::npos;
  };
  const auto warning = [&](std::string_view line) {
    if (line.substr(0, prefix.size()) != prefix || line.size() < prefix.size() + ignored.size() ||
        line.substr(line.size() - ignored.size()) != ignored) {
      return false;
    }
    const std::string_view body = line.substr(prefix.size(), line.size() - prefix.size() - ignored.size());
    // `VALUE' for option `NAME, after the word "value"; or `STRING.
    const std::string_view value_form = "value `";
    const std::string_view option = "' for option `";
    if (body.substr(0, value_form.size()) == value_form) {
      const std::string_view rest = body.substr(value_form.size());
      const std::size_t at = rest.rfind(option);
      return at != std::string_view::npos && echoed(rest.substr(0, at)) &&
             echoed(rest.substr(at + option.size()));
    }
    return body.substr(0, 1) == "`" && echoed(body.substr(1));
  };
  const auto beginning = [&](std::string_view line) {
    if (line.substr(0, prefix.size()) != prefix) {
      return false;
    }
    const std::string_view body = line.substr(prefix.size());
    const std::string_view value_form = "value `";
    if (body.substr(0, value_form.size()) == value_form) {
      return echoed(body.substr(value_form.size()));
    }
    return body.substr(0, 1) == "`" && echoed(body.substr(1));
  };
  std::string_view left = err;
  while (!left.empty()) {
    const std::size_t end = left.find('\n');
    if (end == std::string_view::npos && cut && beginning(left)) {
      break;
    }
    if (end == std::string_view::npos || !warning(left.substr(0, end))) {
      constexpr std::size_t shown_bytes = 300;
      return testing::AssertionFailure() << "standard error holds more than the C library's warning: "
                                         << testing::PrintToString(err.substr(0, shown_bytes));
    }
    left.remove_prefix(end + 1);
  }
  return testing::AssertionSuccess();
}

// Every row here is aimed at glibc's start-up.
class StartUp : public harness::Rows<Hostile> {
 protected:
  [[nodiscard]] harness::Needs needs() const override
  {
    harness::Needs needs = GetParam().needs;
    needs.c_library_start_up = true;
    return needs;
  }
};

TEST_P(StartUp, ExitsZeroSilently)
{
  const harness::Outcome outcome = harness::run_target(facts::program, GetParam().setting);
  if (GetParam().may_warn.empty()) {
    EXPECT_TRUE(harness::silent_success(outcome));
    return;
  }
  // The C library's warning is its own, written before main; main adds
  // nothing, and the run is otherwise held to all that the other rows are.
  EXPECT_TRUE(nothing_or_tunables_warning(outcome.err, outcome.err_cut, tunables_of(GetParam().setting.env)))
      << GetParam().may_warn;
  harness::Outcome unwarned = outcome;
  unwarned.err.clear();
  unwarned.err_cut = false;
  EXPECT_TRUE(harness::silent_success(unwarned));
}

INSTANTIATE_TEST_SUITE_P(Hostile, StartUp, testing::ValuesIn(rows()), harness::row_name);

}  // namespace
