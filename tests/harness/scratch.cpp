// scratch: a folder of a test's own for the files that it hands a program, removed when the test is done.

#include "harness/scratch.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "harness/descriptors.hpp"

namespace harness {

Scratch::Scratch() : dir_(testing::TempDir() + "scratch.XXXXXX")
{
  if (mkdtemp(dir_.data()) == nullptr) {
    fail("mkdtemp");
  }
}

Scratch::~Scratch()
{
  for (const std::string &path : files_) {
    ::unlink(path.c_str());
  }
  ::rmdir(dir_.c_str());
}

std::string Scratch::file(const std::string &name)
{
  files_.push_back(dir_ + "/" + name);
  return files_.back();
}

}  // namespace harness
