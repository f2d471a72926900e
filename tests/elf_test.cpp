// elf_test: the hardening that the loader sees in the headers of the built program.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <ios>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "harness/fixture.hpp"
#include "harness/rows.hpp"
#include "harness/scratch.hpp"
#include "image/elf.hpp"
#include "image/file.hpp"

namespace {

class Elf : public harness::Needing {
 protected:
  [[nodiscard]] harness::Needs needs() const override
  {
    return harness::an_image("elf", "; pe_test reads its headers");
  }

  void SetUp() override
  {
    harness::Needing::SetUp();
    if (IsSkipped()) {
      return;
    }
    image = elf::read(facts::program);
  }

  elf::Image image;
};

TEST_F(Elf, IsPositionIndependent)
{
  // Type DYN alone would also fit a shared library; the PIE flag says it is
  // an executable meant to be loaded at a random address.
  EXPECT_EQ(image.header.e_type, ET_DYN);
  EXPECT_NE(image.tag(DT_FLAGS_1) & DF_1_PIE, 0U) << "DT_FLAGS_1 lacks DF_1_PIE";
}

TEST_F(Elf, LinkIsTheOneConfigured)
{
  if (facts::links_static) {
    // Nothing to load: no interpreter, and no shared object asked for.
    EXPECT_EQ(image.segment(PT_INTERP), nullptr) << "a static link names a loader";
    EXPECT_FALSE(image.has_tag(DT_NEEDED)) << "a static link needs a shared object";
  } else {
    EXPECT_NE(image.segment(PT_INTERP), nullptr) << "a dynamic link names no loader";
  }
}

// Configure tells a static link by the names that the reader finds, the
// loader's and the shared objects', so a misread name would misdescribe
// the link as surely as a wrong link.
TEST_F(Elf, NamesTheLoaderAndLibrariesOfItsLink)
{
  std::string needed;
  for (const std::string &name : image.needed) {
    needed += " " + name;
  }
  // A static link names neither; a dynamic one a loader by its path, and
  // the C library among what it needs.
  EXPECT_EQ(image.loader.empty(), facts::links_static) << "the loader: '" << image.loader << "'";
  EXPECT_TRUE(image.loader.empty() || image.loader.front() == '/') << image.loader << " is not a path";
  EXPECT_EQ(needed.find(" libc.so.") != std::string::npos, !facts::links_static) << "it needs:" << needed;
}

TEST_F(Elf, RelativeRelocationsArePackedAsConfigured)
{
  // Either way: a DT_RELR that configure did not ask for would be a link
  // that the facts misdescribe, as when a folder configured with one
  // linker is built with another.
  if (facts::packs_relocations) {
    EXPECT_TRUE(image.has_tag(DT_RELR)) << "no DT_RELR: the relocations were not packed";
  } else {
    EXPECT_FALSE(image.has_tag(DT_RELR)) << "a DT_RELR, where configure found the relocations not packed";
  }
}

TEST_F(Elf, IsLinkedByTheLinkerConfigured)
{
  // lld signs the programs that it links with a string of .comment of
  // its own ("Linker: ", then its name and version, LLD among them); GNU
  // ld and gold leave .comment to the compilers.  The start-up layout is
  // GNU ld's alone, so a linker other than the one that configure found
  // would be linking main with a layout or without one that the facts do
  // not say.
  bool by_lld = false;
  std::istringstream strings(image.comment);
  for (std::string entry; std::getline(strings, entry, '\0');) {
    by_lld = by_lld || (entry.rfind("Linker: ", 0) == 0 && entry.find("LLD") != std::string::npos);
  }
  EXPECT_EQ(by_lld, std::string_view(facts::linker) == "lld")
      << "configure found the linker " << facts::linker << ", and the program's .comment says "
      << (by_lld ? "lld" : "another") << " linked it";
}

TEST_F(Elf, PassesFloatingPointAsItsRecordSays)
{
  // Arm's EABI has two ways, and a program of the one cannot call a
  // library of the other; its linker marks the header with the way that
  // every object linked into the program passes floating point.
  if (harness::skips(harness::float_abi_choice())) {
    return;
  }
  // A string, not a view of the constant, so that the analyser does not
  // take the branches of the other ways for dead code on this target.
  const std::string abi = facts::float_abi;
  const auto flags = image.header.e_flags;
  const bool soft = (flags & EF_ARM_ABI_FLOAT_SOFT) != 0;
  const bool hard = (flags & EF_ARM_ABI_FLOAT_HARD) != 0;
  if (abi == "soft") {
    EXPECT_TRUE(soft && !hard) << "the header's flags, 0x" << std::hex << flags << ", do not say soft-float";
  } else if (abi == "hard") {
    EXPECT_TRUE(hard && !soft) << "the header's flags, 0x" << std::hex << flags << ", do not say hard-float";
  } else {
    ADD_FAILURE() << "the record names a float ABI, '" << abi << "', that is neither soft nor hard";
  }
}

TEST_F(Elf, StandardStreamsAreSetUpBeforeMain)
{
  // main.cpp's static initialiser, which constructs the runtime's
  // ios_base::Init object, is one of the functions run before main ...
  ASSERT_FALSE(image.symbols.empty()) << "the built program has no symbol table to read";
  const elf::Symbol *initialiser = image.symbol("_GLOBAL__sub_I_main");
  ASSERT_NE(initialiser, nullptr) << "main.cpp has no static initialiser";
  EXPECT_NE(std::find(image.init_array.begin(), image.init_array.end(), initialiser->st_value),
            image.init_array.end())
      << "main.cpp's static initialiser is not in the init array";
  // ... and the constructor that sets up the streams is linked in: the
  // program's own copy, or the runtime's when the program loads it.
  const elf::Symbol *streams = image.symbol("_ZNSt8ios_base4InitC1Ev");  // libstdc++
  if (streams == nullptr) {
    streams = image.symbol("_ZNSt3__18ios_base4InitC1Ev");  // libc++
  }
  ASSERT_NE(streams, nullptr) << "no ios_base::Init constructor: the streams are never set up";
  if (facts::links_static) {
    EXPECT_NE(streams->st_shndx, SHN_UNDEF) << "a static program without its own stream set-up";
  }
}

TEST_F(Elf, HasFullRelro)
{
  EXPECT_NE(image.segment(PT_GNU_RELRO), nullptr) << "no GNU_RELRO segment";
  // Immediate binding resolves everything before the RELRO part is sealed.
  const bool now = (image.tag(DT_FLAGS) & DF_BIND_NOW) != 0 || (image.tag(DT_FLAGS_1) & DF_1_NOW) != 0 ||
                   image.has_tag(DT_BIND_NOW);
  EXPECT_TRUE(now) << "no immediate binding (BIND_NOW)";
}

TEST_F(Elf, StackIsNotExecutable)
{
  // Without a GNU_STACK segment the kernel makes the stack executable.
  const auto *stack = image.segment(PT_GNU_STACK);
  ASSERT_NE(stack, nullptr) << "no GNU_STACK segment";
  EXPECT_EQ(stack->p_flags & PF_X, 0U) << "the stack is executable";
}

TEST_F(Elf, HasNoTextRelocations)
{
  EXPECT_FALSE(image.has_tag(DT_TEXTREL));
  EXPECT_EQ(image.tag(DT_FLAGS) & DF_TEXTREL, 0U);
}

TEST_F(Elf, HasNoRunPath)
{
  // A search path baked into the binary lets whoever controls that folder
  // supply the program's libraries.
  EXPECT_FALSE(image.has_tag(DT_RPATH));
  EXPECT_FALSE(image.has_tag(DT_RUNPATH));
}

TEST_F(Elf, MarksNoShadowStackOrBranchTargets)
{
  // The kernel enforces shadow stacks, and the loader indirect-branch
  // tracking, on a program whose note says that all of its objects support
  // them.  The static C library's objects lack the markers, so a marking
  // that a link flag forces would have a program killed at its first
  // return or indirect call wherever CET is enforced; the README promises
  // none.
  if (harness::skips(harness::x86_cet())) {
    return;
  }
  const std::uint32_t features = image.property_word(GNU_PROPERTY_X86_FEATURE_1_AND);
  EXPECT_EQ(features & GNU_PROPERTY_X86_FEATURE_1_IBT, 0U) << "the program is marked for IBT";
  EXPECT_EQ(features & GNU_PROPERTY_X86_FEATURE_1_SHSTK, 0U) << "the program is marked for shadow stacks";
}

// What main calls, as the unstripped program holds it: the C library's
// own definition in a static link, or an import that the loader must bind
// in a dynamic one.  A weak reference would leave the call at address 0
// where nothing else links the function in.  A sanitized build may define
// the function itself, as the runtime's interceptor, which calls the C
// library's in turn.
struct Called {
  std::string name;
  std::string symbol;
};

using harness::operator<<;

class CLibraryFunction : public harness::Needing, public testing::WithParamInterface<Called> {
 protected:
  [[nodiscard]] harness::Needs needs() const override
  {
    return harness::an_image("elf", "; pe_test reads its imports");
  }

  void SetUp() override
  {
    harness::Needing::SetUp();
    if (IsSkipped()) {
      return;
    }
    image = elf::read(facts::program);
  }

  elf::Image image;
};

// Succeeds when SYMBOL, named NAME, is the C library's own function as
// this build links it.
testing::AssertionResult from_the_c_library(const elf::Symbol &symbol, const std::string &name)
{
  const bool defined = symbol.st_shndx != SHN_UNDEF;
  if (facts::links_static || (defined && facts::sanitized)) {
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    // The C library picks some of its functions, the clock among them, at
    // start through an indirect function.
    if (!defined || symbol.st_value == 0 || (type != STT_FUNC && type != STT_GNU_IFUNC)) {
      return testing::AssertionFailure() << "a static program leaves " << name << " undefined, at address "
                                         << symbol.st_value << " or of symbol type " << type;
    }
    return testing::AssertionSuccess();
  }
  const unsigned binding = ELF64_ST_BIND(symbol.st_info);
  if (defined) {
    return testing::AssertionFailure() << "a dynamic program defines its own " << name;
  }
  if (binding != STB_GLOBAL) {
    return testing::AssertionFailure()
           << name << " is imported with binding " << binding << ", which the loader may leave unbound";
  }
  return testing::AssertionSuccess();
}

TEST_P(CLibraryFunction, IsDefinedStaticallyOrImported)
{
  ASSERT_FALSE(image.symbols.empty()) << "the built program has no symbol table to read";
  const std::string &name = GetParam().symbol;
  const elf::Symbol *symbol = image.named(name);
  ASSERT_NE(symbol, nullptr) << "the program names no " << name;
  EXPECT_TRUE(from_the_c_library(*symbol, name));
}

INSTANTIATE_TEST_SUITE_P(Calls, CLibraryFunction,
                         testing::Values(Called{"Clock", facts::clock_symbol}, Called{"Generator", "srand"}),
                         harness::row_name);

// ---- The reader itself: a file it would misread is refused ----

struct Foreign {
  std::string name;
  std::size_t field = 0;  // the e_ident byte changed
  unsigned char value = 0;
  std::string said;  // what the refusal names
};

class ForeignImage : public harness::Needing, public testing::WithParamInterface<Foreign> {
 protected:
  [[nodiscard]] harness::Needs needs() const override
  {
    return harness::an_image("elf", ", not an ELF one to alter");
  }
};

TEST_P(ForeignImage, IsRefused)
{
  // The program itself, its fields untouched, with only its identification
  // saying otherwise: read as the target's layout it would still parse.
  const Foreign &row = GetParam();
  std::string bytes = image::contents_of(facts::program);
  ASSERT_GT(bytes.size(), row.field);
  bytes[row.field] = static_cast<char>(row.value);
  harness::Scratch scratch;
  const std::string copy = scratch.file("foreign");
  std::ofstream(copy, std::ios::binary) << bytes;
  try {
    static_cast<void>(elf::read(copy));
    ADD_FAILURE() << "read as if it were the target's";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find(row.said), std::string::npos) << error.what();
  }
}

constexpr unsigned char other_class = elf::own_class == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
constexpr unsigned char other_byte_order = elf::own_byte_order == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;

INSTANTIATE_TEST_SUITE_P(Reader, ForeignImage,
                         testing::Values(Foreign{"OtherClass", EI_CLASS, other_class, "class"},
                                         Foreign{"NoClass", EI_CLASS, ELFCLASSNONE, "class"},
                                         Foreign{"OtherByteOrder", EI_DATA, other_byte_order, "byte order"},
                                         Foreign{"NoByteOrder", EI_DATA, ELFDATANONE, "byte order"},
                                         Foreign{"NotElf", EI_MAG1, 'X', "not an ELF file"}),
                         harness::row_name);

}  // namespace
