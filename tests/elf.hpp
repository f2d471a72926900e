// elf: read the program and dynamic headers of an ELF executable of the host's class.

#pragma once

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace elf {

// ElfW picks the 32- or 64-bit types of the host, which is what the
// program under test was built for.
struct Image {
  ElfW(Ehdr) header{};
  std::vector<ElfW(Phdr)> segments;
  std::vector<ElfW(Dyn)> dynamic;  // empty for a binary without a dynamic section

  const ElfW(Phdr) *segment(ElfW(Word) type) const
  {
    for (const auto &s : segments) {
      if (s.p_type == type) {
        return &s;
      }
    }
    return nullptr;
  }

  // The value of the first dynamic entry with TAG, or 0 when there is none.
  ElfW(Xword) tag(ElfW(Sxword) tag_wanted) const
  {
    for (const auto &d : dynamic) {
      if (d.d_tag == tag_wanted) {
        return d.d_un.d_val;
      }
    }
    return 0;
  }

  bool has_tag(ElfW(Sxword) tag_wanted) const
  {
    for (const auto &d : dynamic) {
      if (d.d_tag == tag_wanted) {
        return true;
      }
    }
    return false;
  }
};

template <typename T>
T at(const std::string &bytes, std::size_t offset)
{
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
    throw std::runtime_error("ELF file truncated");
  }
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

inline Image read(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Image image;
  image.header = at<ElfW(Ehdr)>(bytes, 0);
  if (std::memcmp(image.header.e_ident, ELFMAG, SELFMAG) != 0) {
    throw std::runtime_error(path + " is not an ELF file");
  }
  for (std::size_t i = 0; i < image.header.e_phnum; ++i) {
    image.segments.push_back(at<ElfW(Phdr)>(bytes, image.header.e_phoff + i * image.header.e_phentsize));
  }
  if (const ElfW(Phdr) *dyn = image.segment(PT_DYNAMIC)) {
    for (std::size_t at_byte = dyn->p_offset; at_byte < dyn->p_offset + dyn->p_filesz; at_byte += sizeof(ElfW(Dyn))) {
      const auto entry = at<ElfW(Dyn)>(bytes, at_byte);
      if (entry.d_tag == DT_NULL) {
        break;
      }
      image.dynamic.push_back(entry);
    }
  }
  return image;
}

}  // namespace elf
