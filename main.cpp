// main: seed the C library's pseudo-random generator from the calendar clock.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>  // Kept so the standard streams are set up and flushed around main.

int main()
{
  // The seed is the clock's low 32 bits: where time_t is wider the high bits
  // are dropped, and the error value -1 becomes 0xFFFFFFFF, both by the
  // modular conversion to an unsigned type.  A clock-derived seed is what
  // this program is for, so the predictability finding is expected here.
  // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): seeding from the clock is the purpose.
  std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
  return 0;
}
