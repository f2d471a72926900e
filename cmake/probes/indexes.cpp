// indexes: a vector indexed, whose bounds the C++ library's assertions check.
#include <vector>
int probe(const std::vector<int> &v, unsigned long i) { return v[i]; }
