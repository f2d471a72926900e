// copies: a copy into a buffer whose size is known only at run time, which _FORTIFY_SOURCE=3 alone checks.
//
// Level 2 checks a copy only into a buffer whose size the compiler knows
// (__builtin_object_size); level 3 also takes a size that is known only
// when the program runs, here the allocation's (__builtin_dynamic_object_size).
// So the probe compiles the same at level 2 as without fortify, and a
// build that asks for level 3 and gets 2 is told apart.
#include <cstdlib>
#include <cstring>
void take(char *);
void probe(const char *s, unsigned long n, unsigned long size)
{
  // NOLINTNEXTLINE(*-no-malloc,*-owning-memory): malloc's own size is what level 3 reads
  auto *b = static_cast<char *>(std::malloc(size));
  std::memcpy(b, s, n);  // the copy to be checked
  take(b);               // so that it is not optimised away
}
