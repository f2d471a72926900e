// elf: read the program and dynamic headers of an ELF executable of the host's class.

#pragma once

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace elf {

// The program under test is built for the host, so its class is the host's.
#if __SIZEOF_POINTER__ == 8
using Header = Elf64_Ehdr;
using Segment = Elf64_Phdr;
using Dynamic = Elf64_Dyn;
using Tag = Elf64_Sxword;
using Value = Elf64_Xword;
#else
using Header = Elf32_Ehdr;
using Segment = Elf32_Phdr;
using Dynamic = Elf32_Dyn;
using Tag = Elf32_Sword;
using Value = Elf32_Word;
#endif

struct Image {
  Header header{};
  std::vector<Segment> segments;
  std::vector<Dynamic> dynamic;  // empty for a binary without a dynamic section

  // The first segment of TYPE, or null when there is none.
  [[nodiscard]] const Segment *segment(decltype(Segment::p_type) type) const
  {
    const auto found =
        std::find_if(segments.begin(), segments.end(), [&](const Segment &s) { return s.p_type == type; });
    return found == segments.end() ? nullptr : &*found;
  }

  // The value of the first dynamic entry with TAG, or 0 when there is none.
  [[nodiscard]] Value tag(Tag wanted) const
  {
    const auto found =
        std::find_if(dynamic.begin(), dynamic.end(), [&](const Dynamic &d) { return d.d_tag == wanted; });
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): the ELF layout is a union.
    return found == dynamic.end() ? 0 : found->d_un.d_val;
  }

  [[nodiscard]] bool has_tag(Tag wanted) const
  {
    return std::any_of(dynamic.begin(), dynamic.end(), [&](const Dynamic &d) { return d.d_tag == wanted; });
  }
};

// The T at OFFSET in BYTES, which must hold all of it.
template <typename T>
T at(const std::string &bytes, std::size_t offset)
{
  if (offset >= bytes.size() || bytes.size() - offset < sizeof(T)) {
    throw std::runtime_error("ELF file truncated");
  }
  T value{};
  std::memcpy(&value, &bytes[offset], sizeof value);
  return value;
}

inline Image read(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Image image;
  image.header = at<Header>(bytes, 0);
  if (std::memcmp(static_cast<const void *>(image.header.e_ident), ELFMAG, SELFMAG) != 0) {
    throw std::runtime_error(path + " is not an ELF file");
  }
  for (std::size_t i = 0; i < image.header.e_phnum; ++i) {
    image.segments.push_back(at<Segment>(bytes, image.header.e_phoff + i * image.header.e_phentsize));
  }
  if (const Segment *dyn = image.segment(PT_DYNAMIC)) {
    for (std::size_t offset = dyn->p_offset; offset < dyn->p_offset + dyn->p_filesz;
         offset += sizeof(Dynamic)) {
      const auto entry = at<Dynamic>(bytes, offset);
      if (entry.d_tag == DT_NULL) {
        break;
      }
      image.dynamic.push_back(entry);
    }
  }
  return image;
}

}  // namespace elf
