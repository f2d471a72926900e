// verdicts: what a run of a program must have been, each said as a GoogleTest assertion that names what was
// not.

#pragma once

#include <gtest/gtest.h>

#include "harness/child.hpp"

namespace harness {

// Succeeds when the program left nothing behind (see Outcome::left_behind).
testing::AssertionResult nothing_left(const Outcome &outcome);

// Succeeds when the run took no more processor time and memory than a
// correct program's run does, started the same way, with room to spare
// for a loaded machine; otherwise names both figures and the bound.  The
// correct program is the reference program (see tests/doubles), whose run
// is measured once per process of the suite.
testing::AssertionResult within_cost(const Outcome &outcome);

// Succeeds when the run ended by itself with exit status 0, wrote nothing
// to any collected output, left nothing behind, and was within_cost.
testing::AssertionResult silent_success(const Outcome &outcome);

// Succeeds when the run was on a terminal and left its settings as it
// found them; otherwise names the first setting that differs.
testing::AssertionResult terminal_unchanged(const Outcome &outcome);

}  // namespace harness
