// copies: a copy into a buffer of known size, which _FORTIFY_SOURCE turns into a checked copy.
#include <cstring>
void take(char *);
void probe(const char *s, unsigned long n) { char b[16]; std::memcpy(b, s, n); take(b); }
