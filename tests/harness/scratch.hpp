// scratch: a folder of a test's own for the files that it hands a program, removed when the test is done.

#pragma once

#include <string>
#include <vector>

namespace harness {

// A fresh folder under the test's temporary directory; it and the files
// named through file() are removed when it goes.
class Scratch {
 public:
  Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  Scratch(Scratch &&) = delete;
  Scratch &operator=(Scratch &&) = delete;
  ~Scratch();

  [[nodiscard]] const std::string &dir() const { return dir_; }
  // The path of NAME in the folder.
  std::string file(const std::string &name);

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace harness
