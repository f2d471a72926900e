// object_test: what main's own object file may call, run before main and execute, read from the file.
//
// The call log of the seed rows sees only the calls that the build renames;
// a main that also called srandom, read environ, took its locale from the
// environment or ended with _Exit would pass them.  Every function or datum
// that main.o reaches outside itself is an undefined symbol of main.o, so
// reading them holds main to its few calls, whatever they are named.  A
// second call of an allowed function is not a second symbol: the call log
// is what counts those.  What no symbol shows is read from the object too:
// the functions that it has run before main, and the instructions of its
// code, for one that enters the kernel or reads a counter by itself.

#include <algorithm>
#include <array>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

#include "harness/child.hpp"
#include "image/elf.hpp"
#include "image/pe.hpp"

namespace {

// How an allowed entry names its symbols: the whole name, or how it begins,
// for a family of hooks that a compiler adds by the dozen.
enum class Match { exact, prefix };

struct Allowed {
  std::string_view name;
  Match match = Match::exact;
  bool here = false;  // whether this build can call it at all
  std::string_view why;
};

constexpr bool libcxx = std::string_view{facts::runtime} == "libc++";
constexpr bool windows = std::string_view{facts::image_format} == "pe";

// Everything that main.o may use, with the reason.  Nothing else is main's
// business: each entry is a call that main makes by its own source, or a
// helper that the compiler adds to such code and that does nothing
// visible.
constexpr std::array allowed{
    // The calls of the program itself.
    Allowed{facts::clock_symbol, Match::exact, true, "the clock, read for the seed"},
    Allowed{"srand", Match::exact, true, "the generator, seeded"},
    Allowed{"_ZNSt8ios_base4InitC1Ev", Match::exact, !libcxx, "libstdc++'s streams, set up before main"},
    Allowed{"_ZNSt8ios_base4InitD1Ev", Match::exact, !libcxx, "libstdc++'s streams, flushed at exit"},
    Allowed{"_ZSt21ios_base_library_initv", Match::exact, !libcxx,
            "libstdc++'s streams' set-up, which its <iostream> refers to from version 13 on, so that the "
            "link takes it from the library"},
    Allowed{"_ZNSt3__18ios_base4InitC1Ev", Match::exact, libcxx, "libc++'s streams, set up before main"},
    Allowed{"_ZNSt3__18ios_base4InitD1Ev", Match::exact, libcxx, "libc++'s streams, flushed at exit"},
    Allowed{"__cxa_atexit", Match::exact, true, "the streams' destructor registered as an exit handler"},
    Allowed{"__aeabi_atexit", Match::exact, true, "the same registration as the Arm EABI spells it"},
    Allowed{"__dso_handle", Match::exact, true, "the registration names the module that it belongs to"},
    Allowed{"atexit", Match::exact, windows, "the same registration as mingw-w64 makes it"},
    Allowed{"__main", Match::exact, windows,
            "mingw-w64's main first runs the constructors that its C runtime leaves to it"},
    // The toolchain's own helpers.
    Allowed{"_GLOBAL_OFFSET_TABLE_", Match::exact, true,
            "position-independent code finds its data through the GOT"},
    Allowed{".TOC.", Match::exact, true, "the same, as POWER's table of contents"},
    Allowed{"_gp_disp", Match::exact, true, "the same, as MIPS o32 computes its global pointer"},
    Allowed{"__stack_chk_fail", Match::exact, true, "the stack protector's report of a smashed canary"},
    Allowed{"__stack_chk_fail_local", Match::exact, true,
            "the same, as i386's position-independent code calls it"},
    Allowed{"__stack_chk_guard", Match::exact, true, "the stack protector's canary, where it is a global"},
    Allowed{"__x86.get_pc_thunk.", Match::prefix, true,
            "i386's position-independent code reads its own address"},
    Allowed{"__asan_", Match::prefix, facts::sanitized,
            "AddressSanitizer's checks and registration of globals"},
    Allowed{"__ubsan_", Match::prefix, facts::sanitized, "UndefinedBehaviorSanitizer's reports"},
    Allowed{"__sanitizer_", Match::prefix, facts::sanitized, "the sanitizers' common runtime"},
    Allowed{"__gcov_", Match::prefix, facts::covered, "GCC's coverage counters"},
    Allowed{"__llvm_profile_", Match::prefix, facts::covered, "clang's coverage counters"},
};

const Allowed *allowance(const std::string &symbol)
{
  const auto *const found = std::find_if(allowed.begin(), allowed.end(), [&](const Allowed &entry) {
    const bool matches =
        entry.match == Match::exact ? symbol == entry.name : symbol.rfind(entry.name, 0) == 0;
    return entry.here && matches;
  });
  return found == allowed.end() ? nullptr : &*found;
}

class MainObject : public testing::Test {
 protected:
  // main.o in the target's own object format: ELF, or COFF for Windows.
  const std::vector<std::string> undefined =
      windows ? pe::undefined_symbols(pe::contents_of(facts::main_object))
              : elf::undefined_symbols(elf::read_object(facts::main_object));
};

TEST_F(MainObject, CallsTheClockAndTheGenerator)
{
  // Also the proof that the symbols were read at all: an empty list would
  // pass the test below.
  for (const char *call : {facts::clock_symbol, "srand"}) {
    EXPECT_NE(std::find(undefined.begin(), undefined.end(), call), undefined.end())
        << "main.o does not call " << call;
  }
}

TEST_F(MainObject, CallsNothingElse)
{
  for (const std::string &symbol : undefined) {
    EXPECT_NE(allowance(symbol), nullptr) << "main.o uses " << symbol << ", which main has no reason to";
  }
}

// ---- Before main: the compiler's own initialiser, for the streams' object ----

// The functions that main.o may have run before main.  A namespace-scope
// object with a dynamic initialiser, as the streams' object is, makes the
// compiler write one function for the whole file, whose name it makes
// from this prefix; what that function calls is held by the symbols above
// and by the seed rows' log, which shows a clock read or a seed before
// main's entry.  A constructor function of main's own would be a second
// entry, and could read the argument vector and the environment that the C
// library passes it, which no symbol shows.
struct Initialiser {
  std::string_view prefix;
  bool here;
  std::string_view why;
};

constexpr std::array initialisers_allowed{
    Initialiser{"_GLOBAL__sub_I_", true, "the compiler's initialiser of main.cpp's namespace-scope objects"},
    Initialiser{"asan.module_ctor", facts::sanitized, "clang's AddressSanitizer registers main.o's globals"},
    Initialiser{"_sub_I_00099_", facts::sanitized, "GCC's AddressSanitizer registers main.o's globals"},
    Initialiser{"_sub_I_00100_", facts::covered, "GCC's coverage registers main.o's counters"},
    Initialiser{"__llvm_gcov_init", facts::covered, "clang's coverage registers main.o's counters"},
};

TEST_F(MainObject, RunsOnlyTheCompilersInitialiserBeforeMain)
{
  const std::vector<std::string> names =
      windows ? pe::initialisers(pe::contents_of(facts::main_object)) : elf::initialisers(facts::main_object);
  std::size_t own = 0;
  for (const std::string &name : names) {
    const auto *const found = std::find_if(
        initialisers_allowed.begin(), initialisers_allowed.end(),
        [&](const Initialiser &entry) { return entry.here && name.rfind(entry.prefix, 0) == 0; });
    EXPECT_NE(found, initialisers_allowed.end()) << "main.o runs " << name << " before main";
    own += found == initialisers_allowed.begin() ? 1U : 0U;
  }
  // main.cpp's streams' object is one, however many objects share it.
  EXPECT_LE(own, 1U) << "main.o has " << own << " initialisers of its own objects";
}

// ---- No kernel and no counter: main.o's own instructions ----

// The disassembler names each architecture's instructions its own way, so
// the table says which instruction set an entry belongs to, by the family
// that the target's record names (facts::family), and matches the
// instruction as the disassembler prints it: its mnemonic, one space, its
// operands.  A family is known by the architecture that objdump reads in
// an object's header, which begins with one of the family's words
// (binutils' objdump and LLVM's name x86-64 each their own way); so a
// record that named the wrong family, whose table would then match
// nothing, is caught before the table is read.
struct Family {
  std::string_view name;
  std::string_view objdump_architectures;  // how the architecture begins, one space between the ways
};

constexpr std::array families{
    Family{"x86", "i386 x86_64"}, Family{"aarch64", "aarch64"}, Family{"arm", "arm"},
    Family{"mips", "mips"},       Family{"power", "powerpc"},   Family{"riscv", "riscv"},
    Family{"s390", "s390"},
};

constexpr std::string_view family = facts::family;

struct Forbidden {
  std::string_view family;
  std::string_view mnemonics;  // the names, one space between them
  // What the operands must hold, one of these '|'-separated pieces, with
  // the operands' spaces taken out and a comma after the last; empty for
  // any operands.
  std::string_view operands;
  std::string_view why;
};

constexpr std::array forbidden{
    Forbidden{"x86", "syscall sysenter int int1 int3 into", "", "enters the kernel"},
    Forbidden{"x86", "rdtsc rdtscp rdpmc", "", "reads the time-stamp or a performance counter"},
    Forbidden{"x86", "cpuid", "", "asks the processor itself, which a hypervisor traps"},
    Forbidden{"aarch64", "svc hvc smc", "", "enters the kernel or the firmware"},
    Forbidden{"aarch64", "mrs", "cntvct|cntpct|pmccntr|pmevcntr", "reads a counter"},
    Forbidden{"arm", "svc swi hvc smc", "", "enters the kernel or the firmware"},
    Forbidden{"arm", "mrrc", ",cr14,", "reads the generic timer's counter"},
    Forbidden{"arm", "mrc", ",cr9,cr13,", "reads the performance monitor's cycle counter"},
    Forbidden{"mips", "syscall", "", "enters the kernel"},
    Forbidden{"mips", "rdhwr", ",$2,|,$3,|,hwr_cc,|,hwr_ccres,", "reads the cycle counter"},
    Forbidden{"power", "sc scv", "", "enters the kernel"},
    Forbidden{"power", "mftb mftbu", "", "reads the time base"},
    Forbidden{"power", "mfspr", ",268,|,269,|,tbl,|,tbu,", "reads the time base"},
    Forbidden{"riscv", "ecall", "", "enters the kernel"},
    Forbidden{"riscv", "rdcycle rdcycleh rdtime rdtimeh rdinstret rdinstreth", "", "reads a counter"},
    Forbidden{"riscv", "csrr csrrs csrrc csrrw csrrsi csrrci csrrwi", ",cycle|,time|,instret",
              "reads a counter"},
    Forbidden{"s390", "svc", "", "enters the kernel"},
    Forbidden{"s390", "stck stckf stcke ectg", "", "reads the clock or the processor's time"},
};

// Whether WORD is one of the space-separated WORDS.
bool is_one_of(std::string_view word, std::string_view words)
{
  std::istringstream list{std::string(words)};
  return std::any_of(std::istream_iterator<std::string>(list), std::istream_iterator<std::string>(),
                     [&](const std::string &name) { return word == name; });
}

// Whether TEXT holds one of the '|'-separated PIECES.
bool holds_one_of(const std::string &text, std::string_view pieces)
{
  for (std::size_t from = 0; from <= pieces.size();) {
    const std::size_t bar = std::min(pieces.find('|', from), pieces.size());
    if (text.find(pieces.substr(from, bar - from)) != std::string::npos) {
      return true;
    }
    from = bar + 1;
  }
  return false;
}

// Arm's mnemonics may carry a condition and a width: svcne, svc.n.
std::string without_arm_suffixes(std::string mnemonic)
{
  for (const char *width : {".n", ".w"}) {
    if (mnemonic.size() > 2 && mnemonic.compare(mnemonic.size() - 2, 2, width) == 0) {
      mnemonic.resize(mnemonic.size() - 2);
    }
  }
  if (mnemonic.size() > 2 &&
      is_one_of(mnemonic.substr(mnemonic.size() - 2), "eq ne cs hs cc lo mi pl vs vc hi ls ge lt gt le al")) {
    mnemonic.resize(mnemonic.size() - 2);
  }
  return mnemonic;
}

const Forbidden *forbidden_entry(const std::string &instruction)
{
  std::istringstream words(instruction);
  std::string mnemonic;
  words >> mnemonic;
  std::string operands;
  for (std::string word; words >> word;) {
    operands += word;
  }
  operands += ',';
  const std::string bare = family == "arm" ? without_arm_suffixes(mnemonic) : mnemonic;
  const auto *const found = std::find_if(forbidden.begin(), forbidden.end(), [&](const Forbidden &entry) {
    return entry.family == family &&
           (is_one_of(mnemonic, entry.mnemonics) || is_one_of(bare, entry.mnemonics)) &&
           (entry.operands.empty() || holds_one_of("," + operands, entry.operands));
  });
  return found == forbidden.end() ? nullptr : &*found;
}

// Each instruction of main.o's code, as its mnemonic and operands with
// single spaces; the labels of functions are kept too, as "<name>:", to
// show what was read.  objdump writes an instruction as its address, a
// colon and the instruction, and a function's label as its address and
// the name in angle brackets.
// What the target's objdump prints of main.o with OPTION, or nothing, with
// a failure, where it cannot read it.
std::string objdump_of_main_object(const char *option, const char *extra = nullptr)
{
  harness::Setting setting;
  setting.argv = {facts::objdump, option};
  if (extra != nullptr) {
    setting.argv.emplace_back(extra);
  }
  setting.argv.emplace_back(facts::main_object);
  // Its messages and mnemonics as written, whatever the runner's language;
  // the environment holds nothing else, LANGUAGE included.
  setting.env = {"LC_ALL=C"};
  const harness::Outcome outcome = harness::run(facts::objdump, setting);
  if (outcome.status != 0 || !outcome.err.empty() || outcome.out_cut) {
    ADD_FAILURE() << facts::objdump << " " << option << " could not read main.o: " << outcome.describe();
    return {};
  }
  return outcome.out;
}

std::vector<std::string> disassembly()
{
  const std::string out = objdump_of_main_object("-d", "--no-show-raw-insn");
  if (out.empty()) {
    return {};
  }
  const auto is_address = [](const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  std::vector<std::string> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    const std::size_t colon = line.find(':');
    const std::size_t space = line.find(" <");
    if (space != std::string::npos && is_address(line.substr(0, space)) && line.size() > 2 &&
        line.compare(line.size() - 2, 2, ">:") == 0) {
      lines.push_back(line.substr(space + 1));
    } else if (colon != std::string::npos) {
      const std::size_t begins = line.find_first_not_of(' ');
      if (begins >= colon || !is_address(line.substr(begins, colon - begins))) {
        continue;
      }
      std::istringstream split(line.substr(colon + 1));
      std::string words;
      for (std::string word; split >> word;) {
        words += (words.empty() ? "" : " ") + word;
      }
      if (!words.empty()) {
        lines.push_back(words);
      }
    }
  }
  return lines;
}

// The architecture that objdump reads in main.o's header ("architecture:
// i386:x86-64, flags ..."), or nothing.
std::string architecture()
{
  std::istringstream text(objdump_of_main_object("-f"));
  const std::string label = "architecture: ";
  for (std::string line; std::getline(text, line);) {
    if (line.rfind(label, 0) == 0) {
      return line.substr(label.size(), line.find(',') - label.size());
    }
  }
  return {};
}

TEST_F(MainObject, IsOfTheFamilyThatItsRecordNames)
{
  const auto *const named = std::find_if(families.begin(), families.end(),
                                         [](const Family &entry) { return entry.name == family; });
  ASSERT_NE(named, families.end()) << "the target's record names the family '" << family
                                   << "', which the suite does not know";
  const std::string read = architecture();
  ASSERT_FALSE(read.empty()) << "objdump names no architecture for main.o";
  std::istringstream ways{std::string(named->objdump_architectures)};
  EXPECT_TRUE(std::any_of(std::istream_iterator<std::string>(ways), std::istream_iterator<std::string>(),
                          [&](const std::string &way) { return read.rfind(way, 0) == 0; }))
      << "main.o is of the architecture " << read << ", but the target's record names the family " << family
      << ", whose objects are " << named->objdump_architectures;
}

TEST_F(MainObject, EntersNoKernelAndReadsNoCounter)
{
  ASSERT_TRUE(std::any_of(forbidden.begin(), forbidden.end(),
                          [](const Forbidden &entry) { return entry.family == family; }))
      << "no table of instructions for the family '" << family << "' of the target's record";
  const std::vector<std::string> code = disassembly();
  // The proof that main's code was read at all: an empty disassembly would
  // pass the loop below.
  ASSERT_NE(std::find(code.begin(), code.end(), "<main>:"), code.end()) << "no main in main.o's disassembly";
  ASSERT_GT(code.size(), 2U) << "main.o's disassembly holds no instruction";
  std::string function;
  for (const std::string &line : code) {
    if (line.front() == '<') {
      function = line;
      continue;
    }
    const Forbidden *const entry = forbidden_entry(line);
    EXPECT_EQ(entry, nullptr) << "main.o's " << function << " runs '" << line << "', which "
                              << (entry == nullptr ? "" : entry->why);
  }
}

}  // namespace
