// copies: a copy into a buffer of known size, which _FORTIFY_SOURCE turns into a checked copy.
//
// The buffer's size is known to the compiler and the copy's is not, which
// is the case that the C library checks at run time.
#include <cstring>
void take(char *);
void probe(const char *s, unsigned long n)
{
  char b[16];            // NOLINT(*-avoid-c-arrays,*-magic-numbers): a buffer of known size
  std::memcpy(b, s, n);  // NOLINT(*-pro-bounds-array-to-pointer-decay): the copy to be checked
  take(b);               // NOLINT(*-pro-bounds-array-to-pointer-decay): so that it is not optimised away
}
