// needs: what a row asks of the build, spelt out by name where the row is written.

#pragma once

#include "harness/fixture.hpp"

namespace harness {

// A dynamic loader opens each library, which a row in a starved or
// confined setting cannot allow.
constexpr Needs static_link()
{
  Needs needs;
  needs.static_link = true;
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

// Both at once: what a run under the seccomp filter asks, since the
// filter lets neither a loader's calls nor a sanitizer's through.
constexpr Needs static_unsanitized()
{
  Needs needs;
  needs.static_link = true;
  needs.unsanitized = true;
  return needs;
}

}  // namespace harness
