// file: the bytes of a file, read whole, for the readers of programs and objects.

#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace image {

// The bytes of the file at PATH, copied through the stream's buffer in
// blocks: a stream's iterators go a byte at a time, which under an
// emulator costs the suite most of a second for each read of the program.
inline std::string contents_of(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace image
