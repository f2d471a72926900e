// main: seed the C library's pseudo-random generator from the calendar clock.
//
// The exit status, always 0, is the program's only output: it writes nothing,
// not even when the clock fails, and reads nothing.  The standard streams
// are set up before main and flushed after it, as in any C++ program that
// uses them.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace {

// The standard's own guarantee that the eight standard streams exist before
// main and are flushed at exit is an ios_base::Init object at namespace
// scope.  libstdc++'s <iostream> declares one in every unit that includes
// it, but a static libc++ links its stream set-up only when something
// refers to it, and main refers to no stream; this object is that
// reference, in either runtime.  Should setting up the streams throw, the
// runtime ends the program before main, as it would for any C++ program.
// NOLINTNEXTLINE(cert-err58-cpp): that end is the right one here.
const std::ios_base::Init streams;

}  // namespace

int main()
{
  // The seed is 32 bits wide.  Converting to an unsigned type keeps the low
  // 32 bits of a wider time_t and turns the clock's error value, -1, into
  // 0xFFFFFFFF, so every value the clock can return is a valid seed and there
  // is nothing to check.  A seed that can be guessed from the clock is what
  // this program is for, so the analysers' finding about it does not apply.
  // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): a clock seed is the intent.
  std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
  return 0;
}
