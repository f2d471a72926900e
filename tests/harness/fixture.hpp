// fixture: the one place where a test asks whether this build can run its row, and is skipped when not.

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/child.hpp"

namespace harness {

// What a row asks of the build itself, beyond what its setting asks of the
// way the target's programs are started.
struct Needs {
  bool links_static = false;  // a dynamic loader opens each library, which the row forbids
  bool unsanitized = false;   // AddressSanitizer's runtime cannot start in the row's setting
  // The row speaks to the C library's own start-up (its tunables, its
  // loader, its malloc), which a Windows program does not have; under wine
  // the row's variables would reach wine's instead.
  bool c_library_start_up = false;
};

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

// Why this build cannot run a program of its target in SETTING with NEEDS,
// or nothing when it can: the launcher's refusal, a chroot that needs root,
// a need that the build does not meet, or, when the suite itself runs under
// valgrind, a setting that valgrind cannot follow the program into.
std::optional<std::string> unmet(const Setting &setting, const Needs &needs);

// A test that runs a program of the target.  Before the test's own set-up,
// its setting and needs are put to unmet(), and the test is skipped with
// the reason when they cannot be met.  A derived SetUp calls this one first
// and returns when IsSkipped().
class Started : public testing::Test {
 protected:
  [[nodiscard]] virtual const Setting &setting() const = 0;
  [[nodiscard]] virtual Needs needs() const { return {}; }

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
