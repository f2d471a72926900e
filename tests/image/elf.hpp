// elf: read the headers, symbols and start-up functions of an ELF executable or object file of the target's
// class.

#pragma once

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/file.hpp"

namespace elf {

// The suite is built for the program's target, so its class is the target's.
#if __SIZEOF_POINTER__ == 8
using Header = Elf64_Ehdr;
using Segment = Elf64_Phdr;
using Section = Elf64_Shdr;
using Dynamic = Elf64_Dyn;
using Symbol = Elf64_Sym;
using Relocation = Elf64_Rela;
using InPlaceRelocation = Elf64_Rel;
using Address = Elf64_Addr;
using Tag = Elf64_Sxword;
using Value = Elf64_Xword;
#if defined(__mips__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// 64-bit MIPS stores the symbol's index in the first four bytes of r_info
// and its three types after it, so that a little-endian read puts the
// index in the low half.
constexpr Value symbol_of(Value info) { return info & 0xffffffffU; }
#else
constexpr Value symbol_of(Value info) { return ELF64_R_SYM(info); }
#endif
#else
using Header = Elf32_Ehdr;
using Segment = Elf32_Phdr;
using Section = Elf32_Shdr;
using Dynamic = Elf32_Dyn;
using Symbol = Elf32_Sym;
using Relocation = Elf32_Rela;
using InPlaceRelocation = Elf32_Rel;
using Address = Elf32_Addr;
using Tag = Elf32_Sword;
using Value = Elf32_Word;
constexpr Value symbol_of(Value info) { return ELF32_R_SYM(info); }
#endif
constexpr unsigned char own_class = sizeof(Header) == sizeof(Elf64_Ehdr) ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char own_byte_order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

// The sections whose function pointers the start-up calls before main.
constexpr std::array start_up_arrays{".preinit_array", ".init_array", ".ctors"};

// A section as the linker placed it: at ADDRESS, 0 for one that is not
// loaded, SIZE bytes.
struct NamedSection {
  std::string name;
  Address address = 0;
  Value size = 0;
};

struct NamedSymbol {
  std::string name;
  Symbol symbol;
};

// One property of a GNU property note: what the linked objects all
// support (an _AND property) or what any of them uses (an _OR one).
struct Property {
  std::uint32_t type = 0;
  std::string data;
};

struct Image {
  Header header{};
  std::vector<Segment> segments;
  std::vector<Dynamic> dynamic;        // empty for a binary without a dynamic section
  std::vector<NamedSymbol> symbols;    // the symbol table; empty for a stripped binary
  std::vector<Address> init_array;     // the functions run before main, as relocated at load
  std::vector<Property> properties;    // the GNU property note's, which the kernel and loader act on
  std::string comment;                 // the .comment section: the tools that made it, by their own words
  std::vector<NamedSection> sections;  // in the order of the section headers
  std::string loader;                  // the loader that INTERP names; empty for a program that names none
  std::vector<std::string> needed;     // the shared objects that its dynamic section names, in its order
  std::string build_id;                // the GNU build-ID note's bytes in hexadecimal, or nothing

  // The symbol named NAME exactly, or NAME@VERSION as a linked program
  // names an import, or null.
  [[nodiscard]] const Symbol *named(const std::string &name) const
  {
    const auto found = std::find_if(symbols.begin(), symbols.end(), [&](const NamedSymbol &s) {
      return s.name == name || s.name.rfind(name + "@", 0) == 0;
    });
    return found == symbols.end() ? nullptr : &found->symbol;
  }

  // The 32-bit property of TYPE, 0 when the note has none.  The
  // processor's feature properties are of this kind.
  [[nodiscard]] std::uint32_t property_word(std::uint32_t type) const
  {
    const auto found =
        std::find_if(properties.begin(), properties.end(), [&](const Property &p) { return p.type == type; });
    std::uint32_t word = 0;
    if (found != properties.end()) {
      std::memcpy(&word, found->data.data(), std::min(found->data.size(), sizeof word));
    }
    return word;
  }

  // The first symbol whose name starts with PREFIX, or null.
  [[nodiscard]] const Symbol *symbol(const std::string &prefix) const
  {
    const auto found = std::find_if(symbols.begin(), symbols.end(),
                                    [&](const NamedSymbol &s) { return s.name.rfind(prefix, 0) == 0; });
    return found == symbols.end() ? nullptr : &found->symbol;
  }

  // The first segment of TYPE, or null when there is none.
  [[nodiscard]] const Segment *segment(decltype(Segment::p_type) type) const
  {
    const auto found =
        std::find_if(segments.begin(), segments.end(), [&](const Segment &s) { return s.p_type == type; });
    return found == segments.end() ? nullptr : &*found;
  }

  // The value of the first dynamic entry tagged WANTED, or 0 when there is none.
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

// The NUL-terminated string at OFFSET in BYTES.
inline std::string string_at(const std::string &bytes, std::size_t offset)
{
  if (offset >= bytes.size()) {
    throw std::runtime_error("ELF string out of bounds");
  }
  return {bytes.c_str() + offset};  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
}

// The name of SECTION, one of SECTIONS, from the section names' table;
// throws std::out_of_range when the header names no such table.
inline std::string name_of(const std::string &bytes, const Header &h, const std::vector<Section> &sections,
                           const Section &section)
{
  return string_at(bytes, sections.at(h.e_shstrndx).sh_offset + section.sh_name);
}

// The contents of the section named NAME, or nothing when there is none.
inline std::string section_named(const std::string &bytes, const Header &h,
                                 const std::vector<Section> &sections, const std::string &name)
{
  if (h.e_shstrndx >= sections.size()) {
    return {};
  }
  for (const Section &section : sections) {
    if (section.sh_type != SHT_NOBITS && name_of(bytes, h, sections, section) == name) {
      if (section.sh_offset > bytes.size() || bytes.size() - section.sh_offset < section.sh_size) {
        throw std::runtime_error("ELF section " + name + " truncated");
      }
      return bytes.substr(section.sh_offset, section.sh_size);
    }
  }
  return {};
}

inline std::vector<Section> section_headers(const std::string &bytes, const Header &h)
{
  std::vector<Section> sections;
  sections.reserve(h.e_shnum);
  for (std::size_t i = 0; i < h.e_shnum; ++i) {
    sections.push_back(at<Section>(bytes, h.e_shoff + i * h.e_shentsize));
  }
  return sections;
}

// The build ID in hexadecimal, from the note that the linker wrote in
// NOTE: its name and the ID's size, its type and its name ("GNU"), then
// the ID, each field padded to four bytes.
inline std::string build_id_of(const std::string &note)
{
  constexpr std::size_t word = 4;
  if (note.size() < 3 * word) {
    return {};
  }
  const auto name_size = at<std::uint32_t>(note, 0);
  const auto id_size = at<std::uint32_t>(note, word);
  const std::size_t id = 3 * word + (name_size + word - 1) / word * word;
  if (at<std::uint32_t>(note, 2 * word) != NT_GNU_BUILD_ID || id > note.size() ||
      note.size() - id < id_size) {
    return {};
  }
  static constexpr std::string_view digits = "0123456789abcdef";
  constexpr unsigned low_half = 0xfU;
  std::string hex;
  for (std::size_t i = id; i < id + id_size; ++i) {
    const auto byte = static_cast<unsigned char>(note[i]);
    hex += digits[byte >> 4U];
    hex += digits[byte & low_half];
  }
  return hex;
}

// Reads, from the section headers SECTIONS, the section names, the symbol
// table, the init array, the .comment section and the build ID.  A
// position-independent program's init array holds addresses that the
// start-up relocates: where the relocation keeps its addend in place (REL,
// or packed RELR), the slot holds it; where it keeps it in the relocation
// (RELA), the slot may hold 0.
inline void read_sections(const std::string &bytes, const std::vector<Section> &sections, Image &image)
{
  const Header &h = image.header;
  if (h.e_shstrndx < sections.size()) {
    for (const Section &section : sections) {
      image.sections.push_back({name_of(bytes, h, sections, section), section.sh_addr, section.sh_size});
    }
  }
  image.comment = section_named(bytes, h, sections, ".comment");
  image.build_id = build_id_of(section_named(bytes, h, sections, ".note.gnu.build-id"));
  std::vector<std::pair<Address, Address>> slots;  // address, value in the file
  std::vector<Relocation> relocations;
  for (const Section &section : sections) {
    const auto count = [&](std::size_t size) { return section.sh_entsize == 0 ? 0 : section.sh_size / size; };
    if (section.sh_type == SHT_SYMTAB && section.sh_link < sections.size()) {
      const Section &names = sections[section.sh_link];
      for (std::size_t i = 0; i < count(sizeof(Symbol)); ++i) {
        const auto symbol = at<Symbol>(bytes, section.sh_offset + i * sizeof(Symbol));
        image.symbols.push_back({string_at(bytes, names.sh_offset + symbol.st_name), symbol});
      }
    } else if (section.sh_type == SHT_INIT_ARRAY) {
      for (std::size_t i = 0; i < section.sh_size / sizeof(Address); ++i) {
        slots.emplace_back(section.sh_addr + i * sizeof(Address),
                           at<Address>(bytes, section.sh_offset + i * sizeof(Address)));
      }
    } else if (section.sh_type == SHT_RELA) {
      for (std::size_t i = 0; i < count(sizeof(Relocation)); ++i) {
        relocations.push_back(at<Relocation>(bytes, section.sh_offset + i * sizeof(Relocation)));
      }
    }
  }
  for (const auto &slot : slots) {
    // A relative relocation names no symbol: the address is its addend.
    const auto relocated = std::find_if(relocations.begin(), relocations.end(), [&](const Relocation &r) {
      return r.r_offset == slot.first && symbol_of(r.r_info) == 0;
    });
    image.init_array.push_back(relocated == relocations.end() ? slot.second
                                                              : static_cast<Address>(relocated->r_addend));
  }
}

// The properties of the GNU property note in the SEGMENT that holds it.
// Each property's data is padded to the size of an address, as the
// program's class lays the note out.
inline std::vector<Property> read_properties(const std::string &bytes, const Segment &segment)
{
  constexpr std::size_t word = 4;
  const auto padded = [](std::size_t size, std::size_t to) { return (size + to - 1) / to * to; };
  std::vector<Property> properties;
  for (std::size_t note = segment.p_offset; note + 3 * word <= segment.p_offset + segment.p_filesz;) {
    const auto name_size = at<std::uint32_t>(bytes, note);
    const auto data_size = at<std::uint32_t>(bytes, note + word);
    const auto type = at<std::uint32_t>(bytes, note + 2 * word);
    const std::size_t name = note + 3 * word;
    const std::size_t data = name + padded(name_size, word);
    if (type == NT_GNU_PROPERTY_TYPE_0 && name_size == sizeof "GNU" && string_at(bytes, name) == "GNU") {
      for (std::size_t p = data; p + 2 * word <= data + data_size;) {
        Property property{at<std::uint32_t>(bytes, p), {}};
        const auto size = at<std::uint32_t>(bytes, p + word);
        if (p + 2 * word + size > bytes.size()) {
          throw std::runtime_error("ELF property note truncated");
        }
        property.data = bytes.substr(p + 2 * word, size);
        properties.push_back(std::move(property));
        p += 2 * word + padded(size, sizeof(Address));
      }
    }
    note = data + padded(data_size, segment.p_align > word ? segment.p_align : word);
  }
  return properties;
}

// Reads the loader that INTERP names and the shared objects that the
// dynamic section needs, whose names are in its string table, one of the
// section headers SECTIONS.
inline void read_names(const std::string &bytes, const std::vector<Section> &sections, Image &image)
{
  if (const Segment *interp = image.segment(PT_INTERP)) {
    image.loader = string_at(bytes.substr(interp->p_offset, interp->p_filesz), 0);
  }
  const std::string names = section_named(bytes, image.header, sections, ".dynstr");
  for (const Dynamic &entry : image.dynamic) {
    if (entry.d_tag == DT_NEEDED) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): the ELF layout is a union.
      image.needed.push_back(string_at(names, entry.d_un.d_val));
    }
  }
}

inline Image read(const std::string &path)
{
  const std::string bytes = image::contents_of(path);
  using Ident = std::array<unsigned char, EI_NIDENT>;
  const auto ident = at<Ident>(bytes, 0);
  if (std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0) {
    throw std::runtime_error(path + " is not an ELF file");
  }
  // Every field is read as the target lays it out, so a file of the other
  // class or byte order would read as nonsense that might still pass.
  if (ident[EI_CLASS] != own_class) {
    throw std::runtime_error(path + " is of ELF class " + std::to_string(ident[EI_CLASS]) +
                             ", not the target's " + std::to_string(own_class));
  }
  if (ident[EI_DATA] != own_byte_order) {
    throw std::runtime_error(path + " is of ELF byte order " + std::to_string(ident[EI_DATA]) +
                             ", not the target's " + std::to_string(own_byte_order));
  }
  Image image;
  image.header = at<Header>(bytes, 0);
  for (std::size_t i = 0; i < image.header.e_phnum; ++i) {
    image.segments.push_back(at<Segment>(bytes, image.header.e_phoff + i * image.header.e_phentsize));
  }
  const std::vector<Section> sections = section_headers(bytes, image.header);
  read_sections(bytes, sections, image);
  // The loader reads the note from its own segment where the linker made
  // one, and so does the kernel for a static program; an older link keeps
  // it among the other notes.
  if (const Segment *note = image.segment(PT_GNU_PROPERTY)) {
    image.properties = read_properties(bytes, *note);
  } else {
    for (const Segment &segment : image.segments) {
      if (segment.p_type == PT_NOTE) {
        std::vector<Property> found = read_properties(bytes, segment);
        image.properties.insert(image.properties.end(), found.begin(), found.end());
      }
    }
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
  read_names(bytes, sections, image);
  return image;
}

// Reads a relocatable object file, as the compiler writes it: its header
// and its symbol table.  An object has no segments and nothing relocated
// yet, so only what it defines and what it uses can be read from it.
inline Image read_object(const std::string &path)
{
  const std::string bytes = image::contents_of(path);
  Image image;
  image.header = at<Header>(bytes, 0);
  if (std::memcmp(static_cast<const void *>(image.header.e_ident), ELFMAG, SELFMAG) != 0) {
    throw std::runtime_error(path + " is not an ELF file");
  }
  if (image.header.e_type != ET_REL) {
    throw std::runtime_error(path + " is not a relocatable object file");
  }
  read_sections(bytes, section_headers(bytes, image.header), image);
  return image;
}

// The names of the symbols that IMAGE uses and leaves to the link to
// define: for an object file, every function and datum that it reaches
// outside itself.
inline std::vector<std::string> undefined_symbols(const Image &image)
{
  std::vector<std::string> names;
  for (const NamedSymbol &s : image.symbols) {
    if (s.symbol.st_shndx == SHN_UNDEF && !s.name.empty()) {
      names.push_back(s.name);
    }
  }
  return names;
}

namespace detail {

// A relocatable object file's bytes, section headers and symbol table.
struct Object {
  std::string bytes;
  Header header{};
  std::vector<Section> sections;
  std::vector<NamedSymbol> symbols;  // in the table's order, so that a relocation's index finds its symbol

  [[nodiscard]] std::string section_name(std::size_t index) const
  {
    return name_of(bytes, header, sections, sections.at(index));
  }
};

inline Object read_relocatable(const std::string &path)
{
  Object object;
  object.bytes = image::contents_of(path);
  object.header = at<Header>(object.bytes, 0);
  if (std::memcmp(static_cast<const void *>(object.header.e_ident), ELFMAG, SELFMAG) != 0 ||
      object.header.e_type != ET_REL) {
    throw std::runtime_error(path + " is not a relocatable ELF object file");
  }
  for (std::size_t i = 0; i < object.header.e_shnum; ++i) {
    object.sections.push_back(
        at<Section>(object.bytes, object.header.e_shoff + i * object.header.e_shentsize));
  }
  for (const Section &section : object.sections) {
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= object.sections.size()) {
      continue;
    }
    for (std::size_t i = 0; i < section.sh_size / sizeof(Symbol); ++i) {
      const auto symbol = at<Symbol>(object.bytes, section.sh_offset + i * sizeof(Symbol));
      object.symbols.push_back(
          {string_at(object.bytes, object.sections[section.sh_link].sh_offset + symbol.st_name), symbol});
    }
  }
  return object;
}

// What a relocation points at: its symbol, or, for a section's symbol,
// the function at ADDEND in that section; OTHERWISE when neither is known.
// Arm marks a Thumb function by the lowest bit of its address.
inline std::string target(const Object &object, Value index, Address addend, const std::string &otherwise)
{
  if (index >= object.symbols.size()) {
    return otherwise;
  }
  const NamedSymbol &named = object.symbols[index];
  if (ELF64_ST_TYPE(named.symbol.st_info) != STT_SECTION) {
    return named.name.empty() ? otherwise : named.name;
  }
  const auto function = std::find_if(object.symbols.begin(), object.symbols.end(), [&](const NamedSymbol &s) {
    return ELF64_ST_TYPE(s.symbol.st_info) == STT_FUNC && s.symbol.st_shndx == named.symbol.st_shndx &&
           (s.symbol.st_value | 1U) == (addend | 1U);
  });
  return function == object.symbols.end() ? otherwise : function->name;
}

// What the relocations in RELOCATIONS put in the slot at SLOT of the
// section that they apply to, ARRAY; OTHERWISE when none does.  A REL
// relocation keeps its addend in the slot, a RELA one in itself.
inline std::string slot_target(const Object &object, const Section &relocations, const Section &array,
                               Address slot, const std::string &otherwise)
{
  std::string found = otherwise;
  if (relocations.sh_type == SHT_RELA) {
    for (std::size_t r = 0; r < relocations.sh_size / sizeof(Relocation); ++r) {
      const auto rela = at<Relocation>(object.bytes, relocations.sh_offset + r * sizeof(Relocation));
      if (rela.r_offset == slot) {
        found = target(object, symbol_of(rela.r_info), static_cast<Address>(rela.r_addend), otherwise);
      }
    }
  } else if (relocations.sh_type == SHT_REL) {
    for (std::size_t r = 0; r < relocations.sh_size / sizeof(InPlaceRelocation); ++r) {
      const auto rel =
          at<InPlaceRelocation>(object.bytes, relocations.sh_offset + r * sizeof(InPlaceRelocation));
      if (rel.r_offset == slot) {
        found = target(object, symbol_of(rel.r_info), at<Address>(object.bytes, array.sh_offset + slot),
                       otherwise);
      }
    }
  }
  return found;
}

inline bool runs_before_main(const std::string &name)
{
  return std::any_of(start_up_arrays.begin(), start_up_arrays.end(), [&](const char *array) {
    const std::string prefix = array;
    return name == prefix || name.rfind(prefix + ".", 0) == 0;
  });
}

}  // namespace detail

// The functions that a relocatable object file has run before main, in
// the order of its start-up arrays: each slot of .init_array, .preinit_array
// or .ctors (and their prioritised .init_array.NNNNN and .ctors.NNNNN) is
// filled in by a relocation, which names the function or, as assemblers
// write a reference to a local function, its section and the function's
// offset there.  A slot that no relocation fills, or that points at no
// function, is named by its section and offset, so that it is never
// mistaken for an allowed one.
inline std::vector<std::string> initialisers(const std::string &path)
{
  const detail::Object object = detail::read_relocatable(path);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < object.sections.size(); ++i) {
    const std::string name = object.section_name(i);
    if (!detail::runs_before_main(name)) {
      continue;
    }
    const Section &array = object.sections[i];
    for (Address slot = 0; slot + sizeof(Address) <= array.sh_size; slot += sizeof(Address)) {
      std::string found = name + "+" + std::to_string(slot);
      for (const Section &relocations : object.sections) {
        if (relocations.sh_info == i && relocations.sh_entsize != 0) {
          found = detail::slot_target(object, relocations, array, slot, found);
        }
      }
      names.push_back(found);
    }
  }
  return names;
}

}  // namespace elf
