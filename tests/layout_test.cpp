// layout_test: the start-up code lies at the front of the text, in the order that a run calls it.

#include <algorithm>
#include <array>
#include <ios>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "harness/fixture.hpp"
#include "image/elf.hpp"

namespace {

// Functions of the C library's static start-up and of main's own work, in
// the order that every run first calls them, whatever the compiler and C++
// runtime: the entry point, the C library's main, the self-relocation of a
// static PIE, the thread-local storage set-up, the generator that srand
// seeds, and exit.
constexpr std::array<const char *, 6> first_called{
    "_start", "__libc_start_main", "_dl_relocate_static_pie", "__libc_setup_tls", "srandom_r", "exit",
};

// The string functions that the start-up calls through the C library's
// resolvers.  A static glibc resolves each at start to the variant that
// suits the processor, named __NAME_VARIANT (__strlen_avx2,
// __memmove_evex_unaligned_erms), and a processor of another x86-64 level
// runs another of them; bench/order.sh finds these by tracing each level.
constexpr std::array<const char *, 6> resolved_at_start{
    "memcpy", "memmove", "memset", "strcmp", "strlen", "strrchr",
};

// A read fault maps a window of up to 64 KiB of the file around it, so the
// start-up's cost is the number of windows that its code spans.  In order,
// these functions lie within the first two windows of the text; in the
// linker's default order they lie hundreds of KiB apart, over a text of
// more than 800 KiB.
constexpr elf::Address kib = 1024;
constexpr elf::Address front_of_text = 128 * kib;

class Layout : public harness::Needing {
 protected:
  [[nodiscard]] harness::Needs needs() const override { return harness::startup_layout(); }

  elf::Image image;

  // The address of the function named NAME, or 0 when there is none.
  [[nodiscard]] elf::Address function(const std::string &name) const
  {
    const auto found =
        std::find_if(image.symbols.begin(), image.symbols.end(), [&](const elf::NamedSymbol &s) {
          return s.name == name && s.symbol.st_shndx != SHN_UNDEF &&
                 ELF64_ST_TYPE(s.symbol.st_info) == STT_FUNC;  // ELF32_ST_TYPE is the same
        });
    return found == image.symbols.end() ? 0 : found->symbol.st_value;
  }

  void SetUp() override
  {
    Needing::SetUp();
    if (IsSkipped()) {
      return;
    }
    image = elf::read(facts::program);
  }
};

TEST_F(Layout, StartUpFunctionsAscendInTheOrderTheyRun)
{
  ASSERT_FALSE(image.symbols.empty()) << "the built program has no symbol table to read";
  elf::Address previous = 0;
  const char *previous_name = "the start of the file";
  for (const char *name : first_called) {
    const elf::Address address = function(name);
    ASSERT_NE(address, 0U) << name << " is not defined in the program";
    EXPECT_GT(address, previous) << name << " lies before " << previous_name
                                 << ", which runs first: the order was not applied";
    previous = address;
    previous_name = name;
  }
}

// Whether the function NAME lies in the first front_of_text bytes of TEXT.
testing::AssertionResult at_front(const char *name, elf::Address address, const elf::Segment &text)
{
  if (address == 0) {
    return testing::AssertionFailure() << name << " is not defined in the program";
  }
  if (address < text.p_vaddr || address - text.p_vaddr >= front_of_text) {
    return testing::AssertionFailure()
           << name << " lies at 0x" << std::hex << address << ", " << std::dec
           << (address - text.p_vaddr) / kib << " KiB into the text, past the start-up's windows";
  }
  return testing::AssertionSuccess();
}

TEST_F(Layout, StartUpFunctionsLieAtTheFrontOfTheText)
{
  ASSERT_FALSE(image.symbols.empty()) << "the built program has no symbol table to read";
  const auto text = std::find_if(image.segments.begin(), image.segments.end(), [](const elf::Segment &s) {
    return s.p_type == PT_LOAD && (s.p_flags & PF_X) != 0;
  });
  ASSERT_NE(text, image.segments.end()) << "no executable segment";
  for (const char *name : first_called) {
    EXPECT_TRUE(at_front(name, function(name), *text));
  }
}

// The symbols of the program that NAME_ resolves to: the functions named
// __NAME_VARIANT, less the checking __NAME_chk ones, which the start-up
// does not call.
std::vector<elf::NamedSymbol> variants(const elf::Image &image, const std::string &name)
{
  const std::string prefix = "__" + name + "_";
  std::vector<elf::NamedSymbol> found;
  std::copy_if(image.symbols.begin(), image.symbols.end(), std::back_inserter(found),
               [&](const elf::NamedSymbol &s) {
                 return s.name.rfind(prefix, 0) == 0 && s.name.rfind(prefix + "chk", 0) != 0 &&
                        s.symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(s.symbol.st_info) == STT_FUNC;
               });
  return found;
}

// Whether every variant of NAME lies in the ordered text, from BEGIN to END.
testing::AssertionResult variants_ordered(const elf::Image &image, const char *name, elf::Address begin,
                                          elf::Address end)
{
  const std::vector<elf::NamedSymbol> found = variants(image, name);
  if (found.size() < 2) {
    return testing::AssertionFailure()
           << name << " is resolved at start, yet the program holds no variants of it";
  }
  std::ostringstream outside;
  outside << std::hex;
  for (const elf::NamedSymbol &variant : found) {
    const elf::Address address = variant.symbol.st_value;
    if (address < begin || address >= end) {
      outside << "\n  " << variant.name << " at 0x" << address;
    }
  }
  if (!outside.str().empty()) {
    std::ostringstream said;
    said << std::hex << "variants that " << name << "'s resolver may pick lie outside the ordered text (0x"
         << begin << " to 0x" << end
         << "), so a processor that runs one starts up over windows of its own:" << outside.str();
    return testing::AssertionFailure() << said.str();
  }
  return testing::AssertionSuccess();
}

TEST_F(Layout, EveryVariantThatTheStartUpsResolversPickIsOrdered)
{
  ASSERT_FALSE(image.symbols.empty()) << "the built program has no symbol table to read";
  const elf::Symbol *begin = image.named("main_startup_text");
  const elf::Symbol *end = image.named("main_startup_text_end");
  ASSERT_TRUE(begin != nullptr && end != nullptr) << "the layout's script marks no ordered text";
  ASSERT_LT(begin->st_value, end->st_value) << "the ordered text is empty";
  // Only x86-64's C library picks among variants at start; elsewhere
  // there is one of each function, which the order names itself.
  std::vector<const char *> resolved;
  std::copy_if(resolved_at_start.begin(), resolved_at_start.end(), std::back_inserter(resolved),
               [&](const char *name) {
                 const elf::Symbol *symbol = image.named(name);
                 return symbol != nullptr && ELF64_ST_TYPE(symbol->st_info) == STT_GNU_IFUNC;
               });
  if (resolved.empty()) {
    harness::skip("this program's C library resolves none of the start-up's string functions at start");
    return;
  }
  for (const char *name : resolved) {
    EXPECT_TRUE(variants_ordered(image, name, begin->st_value, end->st_value));
  }
}

TEST_F(Layout, FiniSharesTheFirstWindowWithInit)
{
  // exit runs _fini; beside _init it costs no fault of its own.
  const elf::Address init = function("_init");
  const elf::Address fini = function("_fini");
  ASSERT_NE(init, 0U) << "no _init";
  ASSERT_NE(fini, 0U) << "no _fini";
  EXPECT_LT(fini > init ? fini - init : init - fini, elf::Address{4096}) << "_fini lies far from _init";
}

}  // namespace
