// pe_test: what Windows' loader reads in the headers of the built Windows program.

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "harness/fixture.hpp"
#include "image/pe.hpp"

namespace {

class Pe : public harness::Needing {
 protected:
  [[nodiscard]] harness::Needs needs() const override
  {
    return harness::an_image("pe", ", not a Windows one");
  }

  void SetUp() override
  {
    harness::Needing::SetUp();
    if (IsSkipped()) {
      return;
    }
    image_ = pe::read(facts::program);
  }

  pe::Image image_;
};

TEST_F(Pe, IsA64BitConsoleProgram)
{
  EXPECT_EQ(image_.machine, pe::machine_amd64);
  EXPECT_EQ(image_.magic, pe::magic_pe32_plus) << "not the 64-bit optional header";
  EXPECT_NE(image_.characteristics & pe::executable_image, 0U) << "the image is not marked executable";
  EXPECT_EQ(image_.characteristics & pe::dll, 0U) << "the image is a DLL";
  // A GUI program gets no console, and its standard handles are not the
  // ones it was started with.
  EXPECT_EQ(image_.subsystem, pe::subsystem_console) << "not a console program";
}

// Windows' own DLLs, which every Windows has, as configure holds the link
// to them; any other DLL would have to ship beside main.exe, and without it
// Windows refuses to start the program.
bool from_the_system(std::string dll)
{
  std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
  std::istringstream list(facts::system_dlls);
  std::string entry;
  while (list >> entry) {
    const bool prefix = !entry.empty() && entry.back() == '*';
    if (prefix ? dll.compare(0, entry.size() - 1, entry, 0, entry.size() - 1) == 0 : dll == entry) {
      return true;
    }
  }
  return false;
}

TEST_F(Pe, ImportsFromTheSystemsDllsOnly)
{
  // Every Windows program reaches the system through KERNEL32.dll, so an
  // empty list would be a misread, not a clean result.
  ASSERT_NE(std::find_if(image_.imports.begin(), image_.imports.end(),
                         [](const std::string &dll) { return dll == "KERNEL32.dll"; }),
            image_.imports.end())
      << "no import of KERNEL32.dll was read";
  for (const std::string &dll : image_.imports) {
    EXPECT_TRUE(from_the_system(dll)) << "main.exe needs " << dll << ", which Windows does not have";
  }
}

TEST_F(Pe, LoadsAtARandomAddressAnywhere)
{
  EXPECT_NE(image_.dll_characteristics & pe::dynamic_base, 0U)
      << "no DYNAMIC_BASE: loaded at a fixed address";
  // Without its relocations the loader cannot move the image, whatever the flag says.
  EXPECT_NE(image_.directory(pe::base_relocation_directory).size, 0U) << "no base relocations";
  EXPECT_NE(image_.dll_characteristics & pe::high_entropy_va, 0U)
      << "no HIGH_ENTROPY_VA: placed within the low 4 GiB only";
}

TEST_F(Pe, DataIsNeverExecutable)
{
  EXPECT_NE(image_.dll_characteristics & pe::nx_compat, 0U) << "no NX_COMPAT: data execution is allowed";
}

// The link writes 0 where the time of the link would go, so that two links
// of the same program are the same bytes; the package's strip then writes
// the release's time there.
TEST_F(Pe, HoldsNoTimeOfTheLink)
{
  EXPECT_EQ(image_.time_stamp, 0U) << "the PE header holds the time of the link";
}

// The reader itself, on bytes that are not a program.
TEST(PeReader, RefusesWhatIsNotAPeImage)
{
  EXPECT_THROW(pe::parse({}), std::runtime_error);
  EXPECT_THROW(pe::parse({0x7f, 'E', 'L', 'F', 2, 1, 1, 0}), std::runtime_error);
  // An MZ header whose PE header lies beyond the end of the file.
  std::vector<unsigned char> cut(
      0x40, 0);  // NOLINT(readability-magic-numbers,cppcoreguidelines-avoid-magic-numbers)
  cut[0] = 'M';
  cut[1] = 'Z';
  cut[0x3c] = 0x80;  // NOLINT(readability-magic-numbers,cppcoreguidelines-avoid-magic-numbers)
  EXPECT_THROW(pe::parse(cut), std::runtime_error);
}

TEST(PeReader, ReadsFieldsLittleEndian)
{
  // The smallest PE32+ header, machine AMD64, a time stamp and DllCharacteristics 0x0160
  // written byte by byte, so that a reader that used the host's order or
  // layout would see other values on a big-endian host.
  // NOLINTBEGIN(cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers): the format's own offsets.
  std::vector<unsigned char> bytes(0x200, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = 0x40;
  bytes[0x40] = 'P';
  bytes[0x41] = 'E';
  bytes[0x44] = 0x64;  // machine 0x8664
  bytes[0x45] = 0x86;
  bytes[0x48] = 0x78;  // TimeDateStamp 0x12345678, which read-image prints for CI
  bytes[0x49] = 0x56;
  bytes[0x4a] = 0x34;
  bytes[0x4b] = 0x12;
  bytes[0x54] = 0xf0;  // optional header of 240 bytes
  bytes[0x56] = 0x22;  // characteristics 0x0022
  bytes[0x58] = 0x0b;  // magic 0x020b
  bytes[0x59] = 0x02;
  bytes[0x58 + 68] = 3;  // console subsystem
  bytes[0x58 + 70] = 0x60;
  bytes[0x58 + 71] = 0x01;
  // NOLINTEND(cppcoreguidelines-avoid-magic-numbers,readability-magic-numbers)
  const pe::Image image = pe::parse(bytes);
  EXPECT_EQ(image.machine, pe::machine_amd64);
  EXPECT_EQ(image.characteristics, 0x0022U);
  EXPECT_EQ(image.time_stamp, 0x12345678U);
  EXPECT_EQ(image.magic, pe::magic_pe32_plus);
  EXPECT_EQ(image.subsystem, pe::subsystem_console);
  EXPECT_EQ(image.dll_characteristics, 0x0160U);
  EXPECT_TRUE(image.imports.empty());
}

}  // namespace
