// pe: read the headers and imports of a Windows (PE) executable, whatever the host that reads it.
//
// The suite that reads it runs on Linux, where no Windows header exists and
// the host's byte order and structure layout need not be the file's, so
// every field is read at its offset in the file, little-endian as the
// format defines it, and every read is checked against the file's end.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/file.hpp"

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
  std::uint32_t time_stamp = 0;  // the COFF header's TimeDateStamp, seconds since the epoch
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

// Where each field lies: from the file's start, the COFF header, the
// optional header, a section header or an import descriptor.
namespace at {
inline constexpr std::size_t mz = 0;
inline constexpr std::size_t pe_header = 0x3c;  // e_lfanew
inline constexpr std::size_t coff = 4;          // after "PE\0\0"
inline constexpr std::size_t machine = 0;
inline constexpr std::size_t section_count = 2;
inline constexpr std::size_t time_stamp = 4;
inline constexpr std::size_t optional_size = 16;
inline constexpr std::size_t characteristics = 18;
inline constexpr std::size_t optional = 20;
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t subsystem = 68;
inline constexpr std::size_t dll_characteristics = 70;
// The 64-bit header's stack and heap sizes are 8 bytes each, not 4.
inline constexpr std::size_t directory_count_pe32 = 92;
inline constexpr std::size_t directory_count_pe32_plus = 108;
inline constexpr std::size_t directory = 8;  // an address and a size
inline constexpr std::size_t section = 40;
inline constexpr std::size_t section_name = 0;
inline constexpr std::size_t section_name_size = 8;
inline constexpr std::size_t virtual_size = 8;
inline constexpr std::size_t virtual_address = 12;
inline constexpr std::size_t raw_size = 16;
inline constexpr std::size_t raw_offset = 20;
inline constexpr std::size_t import = 20;
inline constexpr std::size_t import_lookup = 0;
inline constexpr std::size_t import_name = 12;
inline constexpr std::size_t import_thunks = 16;
inline constexpr std::size_t longest_name = 256;
}  // namespace at

inline constexpr std::uint16_t mz_signature = 0x5a4d;      // "MZ"
inline constexpr std::uint32_t pe_signature = 0x00004550;  // "PE\0\0"
inline constexpr unsigned bits_per_byte = 8;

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
      value = (value << bits_per_byte) | bytes_[offset + i];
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

// Reads CONTENTS as a PE image; throws std::runtime_error when they are not one.
inline Image parse(std::vector<unsigned char> contents)
{
  namespace at = detail::at;
  const detail::Bytes bytes(std::move(contents));
  if (bytes.u16(at::mz) != detail::mz_signature) {
    throw std::runtime_error("not a PE file: no MZ header");
  }
  const std::size_t pe = bytes.u32(at::pe_header);
  if (bytes.u32(pe) != detail::pe_signature) {
    throw std::runtime_error("not a PE file: no PE signature");
  }
  Image image;
  const std::size_t coff = pe + at::coff;
  image.machine = bytes.u16(coff + at::machine);
  const std::uint16_t section_count = bytes.u16(coff + at::section_count);
  image.time_stamp = bytes.u32(coff + at::time_stamp);
  const std::uint16_t optional_size = bytes.u16(coff + at::optional_size);
  image.characteristics = bytes.u16(coff + at::characteristics);

  const std::size_t optional = coff + at::optional;
  const std::size_t optional_end = optional + optional_size;
  image.magic = bytes.u16(optional + at::magic);
  if (image.magic != magic_pe32 && image.magic != magic_pe32_plus) {
    throw std::runtime_error("not a PE image: optional header magic " + std::to_string(image.magic));
  }
  image.subsystem = bytes.u16(optional + at::subsystem);
  image.dll_characteristics = bytes.u16(optional + at::dll_characteristics);
  const std::size_t counted =
      optional + (image.magic == magic_pe32_plus ? at::directory_count_pe32_plus : at::directory_count_pe32);
  const std::uint32_t directory_count = bytes.u32(counted);
  for (std::size_t entry = counted + 4;
       image.directories.size() < directory_count && entry + at::directory <= optional_end;
       entry += at::directory) {
    image.directories.push_back({bytes.u32(entry), bytes.u32(entry + 4)});
  }

  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t entry = optional_end + at::section * i;
    image.sections.push_back({bytes.text(entry + at::section_name, at::section_name_size),
                              bytes.u32(entry + at::virtual_size), bytes.u32(entry + at::virtual_address),
                              bytes.u32(entry + at::raw_size), bytes.u32(entry + at::raw_offset)});
  }

  // One descriptor per DLL; an all-zero one ends the list.
  const Directory imports = image.directory(import_directory);
  if (imports.address != 0) {
    for (std::size_t entry = detail::file_offset(image, imports.address);; entry += at::import) {
      const std::uint32_t name = bytes.u32(entry + at::import_name);
      if (name == 0 && bytes.u32(entry + at::import_lookup) == 0 &&
          bytes.u32(entry + at::import_thunks) == 0) {
        break;
      }
      image.imports.push_back(bytes.text(detail::file_offset(image, name), at::longest_name));
    }
  }
  return image;
}

// The bytes of the file at PATH.
inline std::vector<unsigned char> contents_of(const std::string &path)
{
  const std::string bytes = image::contents_of(path);
  return {bytes.begin(), bytes.end()};
}

inline Image read(const std::string &path) { return parse(contents_of(path)); }

// The names of the symbols that the COFF object CONTENTS (a compiler's .obj,
// which has no PE header) uses without defining: external symbols of
// section 0 with no size, as opposed to common ones, which have one.
// Throws std::runtime_error when CONTENTS are not such an object.
inline std::vector<std::string> undefined_symbols(std::vector<unsigned char> contents)
{
  // The COFF header, then each symbol record and its name, which is either
  // in place or, when its first four bytes are 0, at an offset into the
  // string table that follows the records.
  constexpr std::size_t table_at = 8;
  constexpr std::size_t count_at = 12;
  constexpr std::size_t record = 18;
  constexpr std::size_t value_at = 8;
  constexpr std::size_t section_at = 12;
  constexpr std::size_t class_at = 16;
  constexpr std::size_t aux_count_at = 17;
  constexpr std::uint32_t external = 2;  // IMAGE_SYM_CLASS_EXTERNAL
  const detail::Bytes bytes(std::move(contents));
  if (bytes.u16(detail::at::machine) != machine_amd64) {
    throw std::runtime_error("not an x86-64 COFF object");
  }
  const std::size_t table = bytes.u32(table_at);
  const std::size_t count = bytes.u32(count_at);
  const std::size_t strings = table + count * record;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; i += 1 + bytes.le(table + i * record + aux_count_at, 1)) {
    const std::size_t symbol = table + i * record;
    if (bytes.u16(symbol + section_at) != 0 || bytes.le(symbol + class_at, 1) != external ||
        bytes.u32(symbol + value_at) != 0) {
      continue;
    }
    out.push_back(bytes.u32(symbol) == 0
                      ? bytes.text(strings + bytes.u32(symbol + 4), detail::at::longest_name)
                      : bytes.text(symbol, detail::at::section_name_size));
  }
  return out;
}

namespace detail {

// A COFF object's symbols and section headers, as initialisers() needs them.
class CoffObject {
 public:
  struct Symbol {
    std::size_t index;  // in the table, whose auxiliary records count too
    std::string name;
    std::uint32_t value;
    std::uint16_t section;
    std::uint16_t type;
  };

  static constexpr std::uint32_t function = 0x20;  // IMAGE_SYM_DTYPE_FUNCTION << 4

  explicit CoffObject(std::vector<unsigned char> contents) : bytes_(std::move(contents))
  {
    if (bytes_.u16(at::machine) != machine_amd64) {
      throw std::runtime_error("not an x86-64 COFF object");
    }
    const std::size_t table = bytes_.u32(table_at);
    const std::size_t count = bytes_.u32(count_at);
    strings_ = table + count * record;
    for (std::size_t i = 0; i < count; i += 1 + bytes_.le(table + i * record + aux_count_at, 1)) {
      const std::size_t symbol = table + i * record;
      symbols_.push_back({i, symbol_name(symbol), bytes_.u32(symbol + value_at),
                          bytes_.u16(symbol + section_number_at), bytes_.u16(symbol + type_at)});
    }
  }

  [[nodiscard]] const Bytes &bytes() const { return bytes_; }
  [[nodiscard]] std::size_t section_count() const { return bytes_.u16(section_count_at); }
  // The file offset of section I's header; an object has no optional header.
  [[nodiscard]] std::size_t section_header(std::size_t i) const
  {
    return sections_at + bytes_.u16(optional_size_at) + at::section * i;
  }

  // A section's name of more than eight characters is "/" and its decimal
  // offset into the string table.
  [[nodiscard]] std::string section_name(std::size_t i) const
  {
    std::string name = bytes_.text(section_header(i) + at::section_name, at::section_name_size);
    if (name.size() > 1 && name[0] == '/') {
      return bytes_.text(strings_ + std::stoul(name.substr(1)), at::longest_name);
    }
    return name;
  }

  [[nodiscard]] const Symbol *symbol(std::uint32_t index) const
  {
    const auto found =
        std::find_if(symbols_.begin(), symbols_.end(), [&](const Symbol &s) { return s.index == index; });
    return found == symbols_.end() ? nullptr : &*found;
  }

  // The function at VALUE in SECTION, or null.
  [[nodiscard]] const Symbol *function_at(std::uint16_t section, std::uint32_t value) const
  {
    const auto found = std::find_if(symbols_.begin(), symbols_.end(), [&](const Symbol &s) {
      return s.type == function && s.section == section && s.value == value;
    });
    return found == symbols_.end() ? nullptr : &*found;
  }

 private:
  static constexpr std::size_t sections_at = 20;  // after the COFF header
  static constexpr std::size_t section_count_at = 2;
  static constexpr std::size_t table_at = 8;
  static constexpr std::size_t count_at = 12;
  static constexpr std::size_t optional_size_at = 16;
  static constexpr std::size_t record = 18;
  static constexpr std::size_t value_at = 8;
  static constexpr std::size_t section_number_at = 12;
  static constexpr std::size_t type_at = 14;
  static constexpr std::size_t aux_count_at = 17;

  // A symbol's name is in place, or, when its first four bytes are 0, at
  // an offset into the string table.
  [[nodiscard]] std::string symbol_name(std::size_t symbol) const
  {
    return bytes_.u32(symbol) == 0 ? bytes_.text(strings_ + bytes_.u32(symbol + 4), at::longest_name)
                                   : bytes_.text(symbol, at::section_name_size);
  }

  Bytes bytes_;
  std::size_t strings_ = 0;
  std::vector<Symbol> symbols_;
};

// What the relocations of the section whose header is at HEADER put in
// its slot at OFFSET: the function, or, for a section's symbol, the
// function at the slot's own value in that section; OTHERWISE when neither.
inline std::string slot_target(const CoffObject &object, std::size_t header, std::size_t offset,
                               const std::string &otherwise)
{
  constexpr std::size_t raw_offset_at = 20;
  constexpr std::size_t relocations_at = 24;
  constexpr std::size_t relocation_count_at = 32;
  constexpr std::size_t relocation = 10;
  const Bytes &bytes = object.bytes();
  const std::size_t relocations = bytes.u32(header + relocations_at);
  std::string found = otherwise;
  for (std::size_t r = 0; r < bytes.u16(header + relocation_count_at); ++r) {
    const std::size_t entry = relocations + r * relocation;
    const CoffObject::Symbol *named =
        bytes.u32(entry) == offset ? object.symbol(bytes.u32(entry + 4)) : nullptr;
    if (named == nullptr) {
      continue;
    }
    if (named->type == CoffObject::function || named->section == 0) {
      found = named->name;
    } else if (const auto *function = object.function_at(
                   named->section, bytes.u32(bytes.u32(header + raw_offset_at) + offset))) {
      found = function->name;
    }
  }
  return found;
}

}  // namespace detail

// The functions that the COFF object CONTENTS has run before main, in the
// order of its sections: each slot of .ctors (or a prioritised .ctors.NNNNN)
// and of the C runtime's .CRT$XC* and .CRT$XI* tables is filled in by a
// relocation, which names the function or, as the assembler writes a
// reference to a local function, its section, the function's offset then
// being in the slot itself.  A slot that points at no function is named by
// its section and offset, so that it is never mistaken for an allowed one.
// Throws std::runtime_error when CONTENTS are not such an object.
inline std::vector<std::string> initialisers(std::vector<unsigned char> contents)
{
  constexpr std::size_t raw_size_at = 16;
  constexpr std::size_t slot = 8;  // a 64-bit pointer
  const detail::CoffObject object(std::move(contents));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < object.section_count(); ++i) {
    const std::string name = object.section_name(i);
    const bool runs_before_main = name == ".ctors" || name.rfind(".ctors.", 0) == 0 ||
                                  name.rfind(".CRT$XC", 0) == 0 || name.rfind(".CRT$XI", 0) == 0;
    if (!runs_before_main) {
      continue;
    }
    const std::size_t header = object.section_header(i);
    for (std::size_t offset = 0; offset + slot <= object.bytes().u32(header + raw_size_at); offset += slot) {
      names.push_back(detail::slot_target(object, header, offset, name + "+" + std::to_string(offset)));
    }
  }
  return names;
}

}  // namespace pe
