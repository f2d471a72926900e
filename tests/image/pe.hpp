// pe: read the headers and imports of a Windows (PE) executable, whatever the host that reads it.
//
// The suite that reads it runs on Linux, where no Windows header exists and
// the host's byte order and structure layout need not be the file's, so
// every field is read at its offset in the file, little-endian as the
// format defines it, and every read is checked against the file's end.

#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pe {

inline constexpr std::uint16_t machine_amd64 = 0x8664;
inline constexpr std::uint16_t magic_pe32 = 0x10b;
inline constexpr std::uint16_t magic_pe32_plus = 0x20b;  // the 64-bit optional header
inline constexpr std::uint16_t subsystem_console = 3;    // IMAGE_SUBSYSTEM_WINDOWS_CUI
// File characteristics.
inline constexpr std::uint16_t executable_image = 0x0002;
inline constexpr std::uint16_t dll = 0x2000;
// DllCharacteristics.
inline constexpr std::uint16_t high_entropy_va = 0x0020;
inline constexpr std::uint16_t dynamic_base = 0x0040;
inline constexpr std::uint16_t nx_compat = 0x0100;
// Data directories.
inline constexpr std::size_t import_directory = 1;
inline constexpr std::size_t base_relocation_directory = 5;

struct Directory {
  std::uint32_t address = 0;  // relative to the image's base
  std::uint32_t size = 0;
};

struct Section {
  std::string name;
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

struct Image {
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t magic = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dll_characteristics = 0;
  std::vector<Directory> directories;
  std::vector<Section> sections;
  std::vector<std::string> imports;  // the DLLs named by the import directory, in its order

  [[nodiscard]] Directory directory(std::size_t index) const
  {
    return index < directories.size() ? directories[index] : Directory{};
  }
};

namespace detail {

class Bytes {
 public:
  explicit Bytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }

  // The little-endian unsigned integer of N bytes at OFFSET.
  [[nodiscard]] std::uint32_t le(std::size_t offset, std::size_t n) const
  {
    need(offset, n);
    std::uint32_t value = 0;
    for (std::size_t i = n; i-- > 0;) {
      value = (value << 8U) | bytes_[offset + i];
    }
    return value;
  }
  [[nodiscard]] std::uint16_t u16(std::size_t offset) const
  {
    return static_cast<std::uint16_t>(le(offset, 2));
  }
  [[nodiscard]] std::uint32_t u32(std::size_t offset) const { return le(offset, 4); }

  // The string at OFFSET, up to its NUL or MAX bytes.
  [[nodiscard]] std::string text(std::size_t offset, std::size_t max) const
  {
    std::string out;
    for (std::size_t i = offset; out.size() < max; ++i) {
      need(i, 1);
      if (bytes_[i] == 0) {
        break;
      }
      out.push_back(static_cast<char>(bytes_[i]));
    }
    return out;
  }

 private:
  void need(std::size_t offset, std::size_t n) const
  {
    if (offset > bytes_.size() || n > bytes_.size() - offset) {
      throw std::runtime_error("the PE file ends before offset " + std::to_string(offset + n));
    }
  }

  std::vector<unsigned char> bytes_;
};

// The file offset of the image address ADDRESS, through the section that holds it.
inline std::size_t file_offset(const Image &image, std::uint32_t address)
{
  for (const Section &section : image.sections) {
    const std::uint32_t extent =
        section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
    if (address >= section.virtual_address && address - section.virtual_address < extent) {
      return std::size_t{section.raw_offset} + (address - section.virtual_address);
    }
  }
  throw std::runtime_error("no section of the PE file holds address " + std::to_string(address));
}

}  // namespace detail

// Reads BYTES as a PE image; throws std::runtime_error when they are not one.
inline Image parse(std::vector<unsigned char> contents)
{
  const detail::Bytes bytes(std::move(contents));
  if (bytes.u16(0) != 0x5a4d) {  // "MZ"
    throw std::runtime_error("not a PE file: no MZ header");
  }
  const std::size_t pe = bytes.u32(0x3c);
  if (bytes.u32(pe) != 0x00004550) {  // "PE\0\0"
    throw std::runtime_error("not a PE file: no PE signature");
  }
  Image image;
  const std::size_t coff = pe + 4;
  image.machine = bytes.u16(coff);
  const std::uint16_t section_count = bytes.u16(coff + 2);
  const std::uint16_t optional_size = bytes.u16(coff + 16);
  image.characteristics = bytes.u16(coff + 18);

  const std::size_t optional = coff + 20;
  image.magic = bytes.u16(optional);
  if (image.magic != magic_pe32 && image.magic != magic_pe32_plus) {
    throw std::runtime_error("not a PE image: optional header magic " + std::to_string(image.magic));
  }
  image.subsystem = bytes.u16(optional + 68);
  image.dll_characteristics = bytes.u16(optional + 70);
  // The 64-bit header's stack and heap sizes are 8 bytes each, not 4.
  const std::size_t counted = optional + (image.magic == magic_pe32_plus ? 108 : 92);
  const std::uint32_t directory_count = bytes.u32(counted);
  for (std::uint32_t i = 0; i < directory_count && counted + 4 + 8 * (i + 1) <= optional + optional_size;
       ++i) {
    const std::size_t at = counted + 4 + 8 * std::size_t{i};
    image.directories.push_back({bytes.u32(at), bytes.u32(at + 4)});
  }

  const std::size_t table = optional + optional_size;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t at = table + 40 * i;
    image.sections.push_back(
        {bytes.text(at, 8), bytes.u32(at + 8), bytes.u32(at + 12), bytes.u32(at + 16), bytes.u32(at + 20)});
  }

  // One 20-byte descriptor per DLL, its name at offset 12; an all-zero one ends the list.
  const Directory imports = image.directory(import_directory);
  if (imports.address != 0) {
    for (std::size_t at = detail::file_offset(image, imports.address);; at += 20) {
      const std::uint32_t name = bytes.u32(at + 12);
      if (name == 0 && bytes.u32(at) == 0 && bytes.u32(at + 16) == 0) {
        break;
      }
      image.imports.push_back(bytes.text(detail::file_offset(image, name), 256));
    }
  }
  return image;
}

inline Image read(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  return parse(
      std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace pe
