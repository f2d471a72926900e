// fixture: the one place where a test asks whether this build can run its row, and is skipped when not.

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/child.hpp"

namespace harness {

// What the row reads of the program's image, which it can only read in
// images of one format, and why the row is not for the other.
struct Image {
  const char *format = nullptr;  // "elf" or "pe"; none for a row that reads no image
  const char *otherwise = "";    // what follows "main is a pe program", say, when it is not
};

// What a row asks of the build itself, beyond what its setting asks of the
// way the target's programs are started.
struct Needs {
  bool links_static = false;  // a dynamic loader opens each library, which the row forbids
  bool unsanitized = false;   // AddressSanitizer's runtime cannot start in the row's setting
  // The row speaks to the C library's own start-up (its tunables, its
  // loader, its malloc), which a Windows program does not have; under wine
  // the row's variables would reach wine's instead.
  bool c_library_start_up = false;
  Image image;
  // The row watches a run in a room of its own (see watch.hpp), whatever
  // program it runs there.
  bool room = false;
  // Arm's EABI has two ways of passing floating point, which the linker
  // marks in the header; a target of one way has nothing to mark.
  bool float_abi_choice = false;
  // The row reads the marks of x86's control-flow enforcement (CET).
  bool x86_cet = false;
  // gdb stops the program at its own srand and reads the argument where
  // the calling convention passes it: natively, on a processor whose
  // convention the row knows.
  bool stopped_at_srand = false;
  // The row reads where the start-up layout put the start-up's code.
  bool startup_layout = false;
};

// A row that reads the program's image, which must then be in FORMAT;
// OTHERWISE says why it is not for the other.
constexpr Needs an_image(const char *format, const char *otherwise)
{
  Needs needs;
  needs.image = {format, otherwise};
  return needs;
}

// A dynamic loader opens each library, which a row in a starved or
// confined setting cannot allow.
constexpr Needs links_static()
{
  Needs needs;
  needs.links_static = true;
  return needs;
}

// A sanitizer's runtime maps and reads far more than the program's own
// start-up, so it cannot start where the row's setting forbids that.
constexpr Needs unsanitized()
{
  Needs needs;
  needs.unsanitized = true;
  return needs;
}

// A row that reads how the target's ABI passes floating point.
constexpr Needs float_abi_choice()
{
  Needs needs;
  needs.float_abi_choice = true;
  return needs;
}

// A row that reads the marks of x86's control-flow enforcement.
constexpr Needs x86_cet()
{
  Needs needs;
  needs.x86_cet = true;
  return needs;
}

// A row that has gdb stop the program at its own srand.
constexpr Needs stopped_at_srand()
{
  Needs needs;
  needs.stopped_at_srand = true;
  return needs;
}

// A row that reads the start-up layout in the linked program.
constexpr Needs startup_layout()
{
  Needs needs;
  needs.startup_layout = true;
  return needs;
}

// A row that watches a run in a room of its own.
constexpr Needs room()
{
  Needs needs;
  needs.room = true;
  return needs;
}

// A run of a program of the target, and what it asks of the build.
struct Run {
  Setting setting;
  Needs needs;
};

// The confined twin of the run in SETTING with NEEDS: the same run under
// the seccomp filter, which lets neither a loader's calls nor a
// sanitizer's through, and so asks a static, unsanitized build as well.
// Every table makes its twins here, so that each asks the same.
inline Run confined_twin(Setting setting, Needs needs = {})
{
  setting.confined = true;
  needs.links_static = true;
  needs.unsanitized = true;
  return {std::move(setting), needs};
}

// Why this build cannot meet NEEDS, whatever a row would run, or nothing
// when it can.
std::optional<std::string> unmet(const Needs &needs);

// Why this build cannot run a program of its target in SETTING with NEEDS,
// or nothing when it can: the launcher's refusal, a chroot that needs root,
// a need that the build does not meet, or, when the suite itself runs under
// valgrind, a setting that valgrind cannot follow the program into.
std::optional<std::string> unmet(const Setting &setting, const Needs &needs);

// Reports the running test skipped for the reason WHY: the one place that
// the suite's tests are skipped from.
void skip(const std::string &why);

// Reports the running test skipped, with the reason, when NEEDS are
// unmet, and says whether it did: the caller then returns at once.
bool skips(const Needs &needs);

// The same for a run in SETTING with NEEDS.
bool skips(const Setting &setting, const Needs &needs);

// ROWS, each followed by its confined twin, named as its row with
// "Confined" after: every table that runs its rows both ways makes them
// here.  ADJUST, given a row and its twin's setting, lets the twin's
// filter allow what that row alone may do.
template <class Row, class Adjust>
std::vector<Row> with_confined_twins(std::vector<Row> rows, Adjust adjust)
{
  std::vector<Row> out;
  for (Row &row : rows) {
    Run confined = confined_twin(row.setting, row.needs);
    adjust(row, confined.setting);
    Row twin = row;
    twin.name += "Confined";
    twin.setting = std::move(confined.setting);
    twin.needs = confined.needs;
    out.push_back(std::move(row));
    out.push_back(std::move(twin));
  }
  return out;
}

template <class Row>
std::vector<Row> with_confined_twins(std::vector<Row> rows)
{
  return with_confined_twins(std::move(rows), [](const Row &, Setting &) {});
}

// CHECK, a test's body, run on SETTING and then on its confined twin, for
// a test that is a single row rather than a table's.  A twin that this
// build cannot run is reported as the test's skip with its reason, after
// the run as it is has been checked.
template <class Check>
void as_it_is_and_confined(const Setting &setting, Check check)
{
  {
    SCOPED_TRACE("as it is");
    check(setting);
  }
  const Run twin = confined_twin(setting);
  if (const std::optional<std::string> why = unmet(twin.setting, twin.needs)) {
    skip("its run as it is was checked, and its confined twin cannot run: " + *why);
    return;
  }
  SCOPED_TRACE("confined");
  check(twin.setting);
}

// A test that asks NEEDS of the build and runs no program of the target,
// or runs it in a setting of its own: before the test's own set-up, it is
// skipped with the reason when the needs cannot be met.  A derived SetUp
// calls this one first and returns when IsSkipped().
class Needing : public testing::Test {
 protected:
  [[nodiscard]] virtual Needs needs() const { return {}; }

  void SetUp() override;
};

// A test that runs a program of the target.  Before the test's own set-up,
// its setting and needs are put to unmet(), and the test is skipped with
// the reason when they cannot be met.  A derived SetUp calls this one first
// and returns when IsSkipped().
class Started : public Needing {
 protected:
  [[nodiscard]] virtual const Setting &setting() const = 0;

  void SetUp() override;
};

// The same for a table whose rows are of type ROW, each with a setting and
// its needs.
template <class Row>
class Rows : public Started, public testing::WithParamInterface<Row> {
 protected:
  [[nodiscard]] const Setting &setting() const override { return this->GetParam().setting; }
  [[nodiscard]] Needs needs() const override { return this->GetParam().needs; }
};

}  // namespace harness
