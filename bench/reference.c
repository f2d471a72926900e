/* reference: the program's two calls in plain C, the floor for a static start. */
#include <stdlib.h>
#include <time.h>

int main(void)
{
  /* NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): a clock seed is the intent. */
  srand((unsigned int)time(NULL));
  return 0;
}
