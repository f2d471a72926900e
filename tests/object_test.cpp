// object_test: what main's own object file may call, read from its undefined symbols.
//
// The call log of the seed rows sees only the calls that the build renames;
// a main that also called srandom, read environ, took its locale from the
// environment or ended with _Exit would pass them.  Every function or datum
// that main.o reaches outside itself is an undefined symbol of main.o, so
// reading them holds main to its few calls, whatever they are named.  A
// second call of an allowed function is not a second symbol: the call log
// is what counts those.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"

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

}  // namespace
