// read: say what a program of the target asks of its loader and what it keeps, a line for each thing.
//
// Configure decides how main is linked by what a linked probe holds, CI
// holds the packaged programs to what they must and must not keep, and the
// bench places their page faults; all read them through this program,
// built from the suite's own readers (cmake/image-reader.cmake says for
// which machine), so that a program is read one way wherever it is read.
// Each line is a word, then a space and a value where it has one; a word
// that does not hold is left out:
//   format elf|pe
//   loader PATH           the loader that an ELF program names
//   needs NAME            each shared object or DLL that it names, in order
//   placed-at-random      the loader may place it anywhere: a PIE, or DYNAMIC_BASE
//   packed-relocations    its relative relocations are packed (DT_RELR)
//   build-id HEX
//   time-stamp SECONDS    the time that a PE header holds, in decimal, 0 for none
//   entry ADDRESS         where it starts, as linked (a PIE's from its load address)
//   relro ADDRESS SIZE    what the loader makes read-only once it has relocated it
//   section NAME ADDRESS SIZE   each section, in order, as linked: 0 for one not loaded
// Addresses and sizes are in hexadecimal, with 0x.
// A file that cannot be read as a program is an error, and exit status 1.

#include <array>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "image/pe.hpp"
// A Windows toolchain has no <elf.h>, and its programs are all PE.
#if __has_include(<elf.h>)
#include "image/elf.hpp"
#endif

namespace {

void say(const std::string &word, const std::string &value = {})
{
  std::cout << word << (value.empty() ? "" : " ") << value << '\n';
}

std::string hex(std::uint64_t value)
{
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

void read_pe(const std::string &path)
{
  const pe::Image image = pe::read(path);
  say("format", "pe");
  for (const std::string &dll : image.imports) {
    say("needs", dll);
  }
  if ((image.dll_characteristics & pe::dynamic_base) != 0) {
    say("placed-at-random");
  }
  say("time-stamp", std::to_string(image.time_stamp));
  for (const pe::Section &section : image.sections) {
    say("section", section.name + " " + hex(section.virtual_address) + " " + hex(section.virtual_size));
  }
}

#if __has_include(<elf.h>)
void read_elf(const std::string &path)
{
  const elf::Image image = elf::read(path);
  say("format", "elf");
  if (!image.loader.empty()) {
    say("loader", image.loader);
  }
  for (const std::string &object : image.needed) {
    say("needs", object);
  }
  // Only a position-independent program is of the shared object's type.
  if (image.header.e_type == ET_DYN) {
    say("placed-at-random");
  }
  if (image.has_tag(DT_RELR)) {
    say("packed-relocations");
  }
  if (!image.build_id.empty()) {
    say("build-id", image.build_id);
  }
  say("entry", hex(image.header.e_entry));
  if (const elf::Segment *relro = image.segment(PT_GNU_RELRO)) {
    say("relro", hex(relro->p_vaddr) + " " + hex(relro->p_memsz));
  }
  for (const elf::NamedSection &section : image.sections) {
    if (!section.name.empty()) {  // the null section's
      say("section", section.name + " " + hex(section.address) + " " + hex(section.size));
    }
  }
}
#endif

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 2) {
    std::cerr << "usage: read-image PROGRAM\n";
    return 2;
  }
  const std::string path = argv[1];  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  try {
    // The magic alone tells the format; the reader then reads the file whole.
    std::array<char, 4> magic{};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      throw std::runtime_error("cannot open it");
    }
    file.read(magic.data(), magic.size());
    const std::string_view begins(magic.data(), magic.size());
    if (begins.substr(0, 2) == "MZ") {
      read_pe(path);
#if __has_include(<elf.h>)
    } else if (begins ==
               "\x7f"
               "ELF") {
      read_elf(path);
#endif
    } else {
      throw std::runtime_error("not a program of a format that this reader knows");
    }
  } catch (const std::exception &error) {
    std::cout.flush();
    std::cerr << "read-image: " << path << ": " << error.what() << '\n';
    return 1;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
