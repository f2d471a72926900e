// reference: a correct program of main's own build, whose run sets what a run of main may cost.
//
// It does what main must, in the same runtime and link: its streams set
// up before main and flushed after it, the generator seeded from the
// clock, exit status 0.  It is written apart from main.cpp, so that a
// fault there, in main's time or memory, cannot reach the bound that
// main's runs are held to.

#include <cstdlib>
#include <ctime>
#include <iostream>

namespace {

// A static libc++ links its stream set-up only where something refers to
// it, as main.cpp explains; main does, so the reference does too.
// NOLINTNEXTLINE(cert-err58-cpp): a set-up that throws ends the program, as it would main.
const std::ios_base::Init streams;

}  // namespace

int main()
{
  // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): a clock seed is what main does.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return 0;
}
