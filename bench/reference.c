/* reference: the program's two calls in plain C, the floor for a static start. */
#include <stdlib.h>
#include <time.h>

int main(void)
{
  srand((unsigned int)time(NULL));
  return 0;
}
