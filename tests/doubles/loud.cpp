// loud: a shared library that says so on standard error the moment it is loaded.
//
// The rows that name it in LD_PRELOAD or LD_LIBRARY_PATH expect main to
// write nothing, so a run in which anything loaded it fails at once, with
// the library's own words.  A static program has no loader to load it;
// a dynamic one would.

#include <unistd.h>

#include <string_view>

namespace {

// A constructor runs as the loader finishes loading the library, before
// the program's own start-up.
[[gnu::constructor]] void say_loaded()
{
  constexpr std::string_view said = "loud: loaded into the program\n";
  const ssize_t wrote = ::write(STDERR_FILENO, said.data(), said.size());
  static_cast<void>(wrote);
}

}  // namespace
