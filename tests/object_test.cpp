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
#include <cctype>
#include <cstdint>
#include <cstdlib>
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
// the tables say which instruction set an entry belongs to, by the family
// that the target's record names (facts::family), and match the
// instruction as the disassembler prints it: its mnemonic, one space, its
// operands.  A family is known by the architecture that objdump reads in
// an object's header, which begins with one of the family's words
// (binutils' objdump and LLVM's name x86-64 each their own way); so a
// record that named the wrong family, whose table would then match
// nothing, is caught before the table is read.
//
// What the linear disassembly shows is what runs only if nothing can run
// between its lines: the rows below hold main.o's code to that, and what
// each family's encoding already guarantees is said at its row.
struct Family {
  std::string_view name;
  std::string_view objdump_architectures;  // how the architecture begins, one space between the ways
  std::string_view prefixes;               // words that the disassembler writes before a mnemonic
  std::string_view comments;               // how the disassembler begins a comment after the operands
  // Why this family's compilers put data between functions, where only
  // the word after an instruction that does not go on may begin it; empty
  // where any data in code fails.
  std::string_view data_in_code;
  bool data_relocated = false;        // whether each such word must be a relocated address
  bool conditions_by_suffix = false;  // whether a mnemonic carries its condition, as Arm's do
  bool call_in_two = false;           // whether a call's relocation sits on the instruction before it
  // The addend of a relocated branch to a function's start, where the
  // relocation counts from the field in the instruction, not from it.
  std::int64_t branch_addend = 0;
  std::string_view padding = "nop";  // what fills the space before data, which runs into nothing
};

constexpr std::array families{
    // Variable-length: an instruction may begin inside another, so every
    // rule below is what makes the disassembly the code that runs.
    Family{
        "x86", "i386 x86_64",
        "bnd notrack rep repz repe repnz repne lock data16 data32 addr16 addr32 cs ds es ss fs gs rex rex.*",
        "#", "", false, false, false, -4},
    // Fixed-width aligned words: a branch's offset counts whole words, so
    // no target can fall inside one, and the landing rule only asks that
    // it be no data.  The rest is checked as for x86.
    Family{"aarch64", "aarch64", "", "//", ""},
    // Arm words, or Thumb half-words and pairs of them, the state set by
    // the branch into a function: a target inside a Thumb pair would be a
    // second reading, which the landing rule rules out.  The literal pools
    // are data in code, so each of their words must be a relocated
    // address of something that is not code: an unrelocated constant
    // could be added to the program counter.
    Family{"arm", "arm", "", "@ ;",
           "the compilers keep the constants that an instruction cannot hold in a pool after the function",
           true, true},
    // Fixed-width aligned words, as aarch64, with a delay slot after each
    // branch, which the disassembly shows as an instruction of its own.
    Family{"mips", "mips", "", "#", ""},
    // Fixed-width aligned words, as aarch64; GCC's traceback table follows
    // a function's return, words that nothing runs into.
    Family{"power", "powerpc", "", "#",
           "GCC writes a traceback table of words after a function's last return"},
    // Compressed half-word or full-width instructions at even addresses:
    // a target inside a full-width one would be a second reading, which
    // the landing rule rules out.  A call is an auipc that its relocation
    // binds and a jalr.
    Family{"riscv", "riscv", "", "#", "", false, false, true},
    // Instructions of whole half-words at even addresses: as riscv.
    Family{"s390", "s390", "", "#", "", false, false, false, 2},
};

constexpr std::string_view family = facts::family;

const Family &own_family()
{
  const auto *const found = std::find_if(families.begin(), families.end(),
                                         [](const Family &entry) { return entry.name == family; });
  static const Family unknown{};
  return found == families.end() ? unknown : *found;
}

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
    Forbidden{
        "x86",
        "ljmp ljmpq ljmpl lcall lcallq lcalll lret lretq lretl iret iretq iretl iretw sysret sysretq sysexit",
        "", "changes the code segment or returns as the kernel does"},
    Forbidden{"aarch64", "svc hvc smc", "", "enters the kernel or the firmware"},
    Forbidden{"aarch64", "mrs", "cntvct|cntpct|pmccntr|pmevcntr", "reads a counter"},
    Forbidden{"aarch64", "eret", "", "returns as the kernel does"},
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
    Forbidden{"s390", "ex exrl", "",
              "runs another instruction, changed, which the disassembly does not show"},
};

// How an instruction leaves the straight line, or takes its own code's
// address.  The first row of the family whose mnemonic and operands match
// says which; a direct row matches only an instruction that names its
// target, so that a mnemonic with both forms (Arm's blx) falls through to
// its indirect row when it has a register.
enum class Flow {
  jump,      // a direct jump that does not go on
  branch,    // a direct jump that may go on to the next instruction
  call,      // a direct call
  indirect,  // a call or jump to a register or memory, fine only where a relocation binds it
  ret,       // a return to the caller, which does not go on
  ret_if,    // a return that may go on
  address,   // an address relative to the instruction, fine only where a relocation makes it
};

struct Transfer {
  std::string_view family;
  Flow flow;
  // The names, one space between them; a '*' stands for any letters.
  std::string_view mnemonics;
  // As a forbidden entry's, and also: a piece beginning with '=' is the
  // whole of the operands, one beginning with '^' how they begin, and '&'
  // joins pieces that must all be there.
  std::string_view operands;
};

constexpr std::array transfers{
    Transfer{"x86", Flow::ret, "ret retq retl retw", ""},
    Transfer{"x86", Flow::indirect, "call callq calll callw jmp jmpq jmpl jmpw", "^,*"},
    Transfer{"x86", Flow::call, "call callq calll callw", ""},
    Transfer{"x86", Flow::jump, "jmp jmpq jmpl jmpw", ""},
    Transfer{"x86", Flow::branch, "j* loop* xbegin", ""},
    Transfer{"x86", Flow::indirect, "j* loop* xbegin", ""},
    Transfer{"x86", Flow::address, "*", "(%rip)"},

    Transfer{"aarch64", Flow::ret, "ret", "=,,|=,x30,"},
    Transfer{"aarch64", Flow::ret, "retaa retab", ""},
    Transfer{"aarch64", Flow::call, "bl", ""},
    Transfer{"aarch64", Flow::jump, "b", ""},
    Transfer{"aarch64", Flow::branch, "b.* bc.* cbz cbnz tbz tbnz", ""},
    Transfer{"aarch64", Flow::indirect,
             "br blr braa brab braaz brabz blraa blrab blraaz blrabz ret b.* bc.* cbz cbnz tbz tbnz", ""},
    Transfer{"aarch64", Flow::address, "adr adrp", ""},

    Transfer{"arm", Flow::ret, "bx", "=,lr,"},
    Transfer{"arm", Flow::ret, "pop", "pc},"},
    Transfer{"arm", Flow::ret, "ldm ldmia ldmfd", "^,sp!,&pc},"},
    Transfer{"arm", Flow::ret, "ldr", "=,pc,[sp],#4,"},
    Transfer{"arm", Flow::ret, "mov", "=,pc,lr,"},
    Transfer{"arm", Flow::call, "bl blx", ""},
    Transfer{"arm", Flow::jump, "b", ""},
    Transfer{"arm", Flow::branch, "cbz cbnz", ""},
    Transfer{"arm", Flow::indirect, "b bl bx blx bxj cbz cbnz tbb tbh", ""},
    Transfer{"arm", Flow::indirect, "ldm ldmia ldmfd ldmib ldmed ldmda ldmfa ldmdb ldmea pop", "pc},"},
    Transfer{"arm", Flow::indirect, "ldr mov movs add adds sub subs adc sbc and orr eor bic rsb mvn",
             "^,pc,"},
    Transfer{"arm", Flow::address, "adr", ""},

    Transfer{"mips", Flow::ret, "jr jr.hb", "=,ra,"},
    Transfer{"mips", Flow::call, "bal jal jalx bgezal bltzal balc", ""},
    Transfer{"mips", Flow::jump, "b j bc", ""},
    Transfer{"mips", Flow::branch, "beq* bne* bge* bgt* ble* blt* bc1* bc2* bnz* bz* bov* bnv*", ""},
    Transfer{"mips", Flow::indirect,
             "jr jalr jr.hb jalr.hb jrc jalrc jic jialc bal jal jalx bgezal bltzal balc b j bc beq* bne* "
             "bge* bgt* "
             "ble* blt* bc1* bc2* bnz* bz* bov* bnv*",
             ""},
    Transfer{"mips", Flow::address, "lapc auipc aluipc addiupc", ""},

    Transfer{"power", Flow::indirect, "b*ctr b*ctrl b*ctr+ b*ctr- bctar* b*lrl", ""},
    Transfer{"power", Flow::ret, "blr", ""},
    Transfer{"power", Flow::ret_if, "b*lr", ""},
    Transfer{"power", Flow::call, "bl bla bcl bcla b*l b*la", ""},
    Transfer{"power", Flow::jump, "b ba", ""},
    Transfer{"power", Flow::branch, "b*", ""},
    Transfer{"power", Flow::indirect, "b*", ""},
    Transfer{"power", Flow::address, "addpcis lnia", ""},

    Transfer{"riscv", Flow::ret, "ret", ""},
    Transfer{"riscv", Flow::ret, "jr c.jr", "=,ra,"},
    Transfer{"riscv", Flow::call, "jal c.jal call", ""},
    Transfer{"riscv", Flow::jump, "j c.j tail", ""},
    Transfer{"riscv", Flow::branch, "beq* bne* blt* bge* bgt* ble* c.beqz c.bnez", ""},
    Transfer{"riscv", Flow::indirect,
             "jr jalr c.jr c.jalr jal c.jal call j c.j tail beq* bne* blt* bge* bgt* ble* c.beqz c.bnez", ""},
    Transfer{"riscv", Flow::address, "auipc lla la lga", ""},

    Transfer{"s390", Flow::ret, "br b*r", "=,%r14,"},
    Transfer{"s390", Flow::call, "bras brasl jas jasl", ""},
    Transfer{"s390", Flow::jump, "j jg", ""},
    Transfer{"s390", Flow::branch, "j* brc* brct* brx* crj* cgrj* clrj* clgrj* cij* cgij* clij* clgij*", ""},
    Transfer{"s390", Flow::indirect, "b* j* crj* cgrj* clrj* clgrj* cij* cgij* clij* clgij* jas jasl", ""},
    Transfer{"s390", Flow::address, "larl", ""},
};

// The relocations that may name main.o's own code from an instruction that
// is no branch, because what they compute is no address of it.
enum class Names {
  anything,      // any place: the relocation names an instruction, not a target
  own_start,     // the start of the function that holds the instruction
  any_function,  // the start of one of main.o's functions, for a call that takes more than one instruction
};

struct SelfReference {
  std::string_view family;
  std::string_view types;     // one space between them
  std::string_view operands;  // as a transfer's, empty for any
  Names names;
  std::string_view why;
};

constexpr std::array self_references{
    SelfReference{"riscv", "R_RISCV_PCREL_LO12_I R_RISCV_PCREL_LO12_S", "", Names::anything,
                  "names the auipc that holds the high half, whose own relocation says what it reaches"},
    SelfReference{"riscv", "R_RISCV_CALL R_RISCV_CALL_PLT", "", Names::any_function,
                  "the auipc of a call, whose jalr the indirect rows hold to the relocation"},
    SelfReference{
        "mips", "R_MIPS_GPREL16", "", Names::own_start,
        "n64's prologue sets its global pointer from the distance to its own start, which t9 holds"},
    SelfReference{
        "mips", "R_MIPS_GOT16 R_MIPS_LO16 R_MIPS_GOT_PAGE R_MIPS_GOT_OFST R_MIPS_GOT_DISP R_MIPS_CALL16",
        "^,t9,", Names::any_function,
        "a call of a function of main.o loads its address into t9, the register that the convention "
        "keeps for it, for a jalr that the indirect rows hold to its relocation"},
};

// The functions of main.o whose address it may take, because the
// initialiser registers them to run at exit.
constexpr std::array handlers_allowed{
    Initialiser{
        "__tcf_", windows,
        "GCC's exit handler, which destroys a namespace-scope object, registered with atexit where the "
        "C library has no __cxa_atexit"},
};

// The sections of data that may hold the addresses of main.o's own code.
constexpr std::array code_address_holders{
    Initialiser{".init_array", true, "the initialiser, which the rows above hold to the compiler's"},
    Initialiser{".ctors", true, "the same, as mingw-w64 lists it"},
    Initialiser{".fini_array", facts::sanitized,
                "GCC's AddressSanitizer unregisters main.o's globals at exit"},
    Initialiser{".eh_frame", true, "the unwinder's description of each function, which it reads, never runs"},
    Initialiser{".pdata", windows, "the same, as Windows' unwinder tables"},
    Initialiser{".xdata", windows, "the same"},
    Initialiser{".ARM.exidx", true, "the same, as the Arm EABI's unwinder tables"},
    Initialiser{".ARM.extab", true, "the same"},
    Initialiser{".gcc_except_table", true, "the places that the unwinder may land in, which it never calls"},
    Initialiser{".debug_", true, "the debugger's tables"},
    Initialiser{".pdr", family == "mips",
                "MIPS' descriptions of each function for the debugger, never loaded"},
    Initialiser{"__llvm_prf_", facts::covered, "clang's coverage names each function that it counts"},
    Initialiser{"__sancov_", facts::sanitized, "the sanitizers' table of the places that they watch"},
};

// Whether WORD is one of the space-separated WORDS; a '*' in one of them
// stands for any letters.
bool is_one_of(std::string_view word, std::string_view words)
{
  std::istringstream list{std::string(words)};
  return std::any_of(std::istream_iterator<std::string>(list), std::istream_iterator<std::string>(),
                     [&](const std::string &name) {
                       const std::size_t star = name.find('*');
                       if (star == std::string::npos) {
                         return word == name;
                       }
                       const std::string_view before = std::string_view(name).substr(0, star);
                       const std::string_view after = std::string_view(name).substr(star + 1);
                       return word.size() >= before.size() + after.size() &&
                              word.substr(0, before.size()) == before &&
                              word.substr(word.size() - after.size()) == after;
                     });
}

// Whether TEXT holds one of the '|'-separated PIECES.
bool holds_one_of(const std::string &text, std::string_view pieces)
{
  const auto holds = [&](std::string_view piece) {
    for (std::size_t from = 0; from <= piece.size();) {
      const std::size_t amp = std::min(piece.find('&', from), piece.size());
      std::string_view part = piece.substr(from, amp - from);
      bool found = false;
      if (!part.empty() && part.front() == '=') {
        found = text == part.substr(1);
      } else if (!part.empty() && part.front() == '^') {
        found = text.rfind(part.substr(1), 0) == 0;
      } else {
        found = text.find(part) != std::string::npos;
      }
      if (!found) {
        return false;
      }
      from = amp + 1;
    }
    return true;
  };
  for (std::size_t from = 0; from <= pieces.size();) {
    const std::size_t bar = std::min(pieces.find('|', from), pieces.size());
    if (holds(pieces.substr(from, bar - from))) {
      return true;
    }
    from = bar + 1;
  }
  return false;
}

// Arm's mnemonics may carry a condition and a width: svcne, svc.n.
std::string without_arm_width(std::string mnemonic)
{
  for (const char *width : {".n", ".w"}) {
    if (mnemonic.size() > 2 && mnemonic.compare(mnemonic.size() - 2, 2, width) == 0) {
      mnemonic.resize(mnemonic.size() - 2);
    }
  }
  return mnemonic;
}

std::string without_arm_suffixes(std::string mnemonic)
{
  mnemonic = without_arm_width(std::move(mnemonic));
  if (mnemonic.size() > 2 &&
      is_one_of(mnemonic.substr(mnemonic.size() - 2), "eq ne cs hs cc lo mi pl vs vc hi ls ge lt gt le al")) {
    mnemonic.resize(mnemonic.size() - 2);
  }
  return mnemonic;
}

// One instruction as the tables read it.
struct Reading {
  std::string mnemonic;      // as written, prefixes taken off
  std::string bare;          // and, on Arm, its condition and width
  bool conditional = false;  // whether the condition was there
  std::string operands;      // ",a,b," without spaces or the disassembler's comment
  std::string written;       // "a,b," without spaces, the comment kept
  std::string target;        // a direct branch's target address, or nothing
};

bool is_address(const std::string &text)
{
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// TEXT without the comment that the disassembler may write after it.
std::string without_comment(std::string text)
{
  std::istringstream markers{std::string(own_family().comments)};
  for (std::string marker; markers >> marker;) {
    const std::size_t at = text.find(" " + marker);
    if (at != std::string::npos) {
      text.resize(at);
    }
  }
  return text;
}

// A direct target is written as its address and, in angle brackets, the
// symbol and offset that it is at: "jmp 1b <main+0x1b>".
std::string target_of(const std::string &operands)
{
  const std::size_t symbol = operands.rfind(" <");
  if (symbol == std::string::npos || symbol == 0) {
    return {};
  }
  const std::size_t separator = operands.find_last_of(" ,", symbol - 1);
  const std::size_t begins = separator == std::string::npos ? 0 : separator + 1;
  std::string address = operands.substr(begins, symbol - begins);
  if (address.rfind("0x", 0) == 0) {
    address.erase(0, 2);
  }
  return is_address(address) ? address : std::string{};
}

Reading reading_of(const std::string &instruction)
{
  Reading read;
  {
    std::istringstream words(instruction);
    while (words >> read.mnemonic && is_one_of(read.mnemonic, own_family().prefixes)) {
      read.mnemonic.clear();
    }
    for (std::string word; words >> word;) {
      read.written += word;
    }
    read.written += ',';
  }
  std::istringstream words(without_comment(instruction));
  for (std::string word; words >> word && word != read.mnemonic;) {
  }
  if (family == "power" && !read.mnemonic.empty() &&
      (read.mnemonic.back() == '+' || read.mnemonic.back() == '-')) {
    read.mnemonic.pop_back();  // the prediction hint
  }
  read.bare = read.mnemonic;
  if (own_family().conditions_by_suffix) {
    read.bare = without_arm_suffixes(read.mnemonic);
    read.conditional = read.bare != without_arm_width(read.mnemonic);
  }
  std::string rest;
  std::getline(words, rest);
  for (const char c : rest) {
    if (c != ' ') {
      read.operands += c;
    }
  }
  read.operands = "," + read.operands + ",";
  read.target = target_of(rest);
  return read;
}

const Forbidden *forbidden_entry(const std::string &instruction)
{
  // The forbidden operands are matched with the comment left in, as the
  // disassembler spells a counter's name there on some targets.
  const Reading read = reading_of(instruction);
  const std::string &operands = read.written;
  const auto *const found = std::find_if(forbidden.begin(), forbidden.end(), [&](const Forbidden &entry) {
    return entry.family == family &&
           (is_one_of(read.mnemonic, entry.mnemonics) || is_one_of(read.bare, entry.mnemonics)) &&
           (entry.operands.empty() || holds_one_of("," + operands, entry.operands));
  });
  return found == forbidden.end() ? nullptr : &*found;
}

const Transfer *transfer_of(const Reading &read)
{
  const auto *const found = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer &entry) {
    const bool direct = entry.flow == Flow::jump || entry.flow == Flow::branch || entry.flow == Flow::call;
    return entry.family == family && (!direct || !read.target.empty()) &&
           (is_one_of(read.mnemonic, entry.mnemonics) || is_one_of(read.bare, entry.mnemonics)) &&
           (entry.operands.empty() || holds_one_of(read.operands, entry.operands));
  });
  return found == transfers.end() ? nullptr : &*found;
}

// What the target's objdump prints of main.o with OPTIONS, or nothing,
// with a failure, where it cannot read it.
std::string objdump_of_main_object(std::vector<std::string> options)
{
  harness::Setting setting;
  setting.argv = {facts::objdump};
  setting.argv.insert(setting.argv.end(), options.begin(), options.end());
  setting.argv.emplace_back(facts::main_object);
  // Its messages and mnemonics as written, whatever the runner's language;
  // the environment holds nothing else, LANGUAGE included.
  setting.env = {"LC_ALL=C"};
  const harness::Outcome outcome = harness::run(facts::objdump, setting);
  if (outcome.status != 0 || !outcome.err.empty() || outcome.out_cut) {
    ADD_FAILURE() << facts::objdump << " " << options.front()
                  << " could not read main.o: " << outcome.describe();
    return {};
  }
  return outcome.out;
}

constexpr int hexadecimal = 16;

std::uint64_t hex(const std::string &text)
{
  return is_address(text) ? std::stoull(text, nullptr, hexadecimal) : 0;
}

std::string trimmed(const std::string &text)
{
  const std::size_t begins = text.find_first_not_of(" \t");
  const std::size_t ends = text.find_last_not_of(" \t");
  return begins == std::string::npos ? std::string{} : text.substr(begins, ends - begins + 1);
}

// A relocation as the disassembler prints it: its type and symbol, and the
// addend after the symbol, "time-0x4".
struct Relocated {
  std::uint64_t at = 0;
  std::string type;
  std::string symbol;
  std::int64_t addend = 0;
};

Relocated relocated(std::uint64_t at, std::string type, const std::string &value)
{
  Relocated out{at, std::move(type), trimmed(value), 0};
  for (std::size_t sign = out.symbol.find_last_of("+-");
       sign != std::string::npos && sign > 0 && out.symbol.compare(sign + 1, 2, "0x") == 0 &&
       is_address(out.symbol.substr(sign + 3));
       sign = out.symbol.find_last_of("+-")) {
    const auto value_of = static_cast<std::int64_t>(hex(out.symbol.substr(sign + 3)));
    out.addend += out.symbol[sign] == '-' ? -value_of : value_of;
    out.symbol.resize(sign);
  }
  return out;
}

struct Instruction {
  std::string section;
  std::string function;  // the label that it follows, "<main>"
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string text;  // its mnemonic and operands, single spaces between words
  std::vector<Relocated> relocations;

  [[nodiscard]] bool is_data() const
  {
    const std::string mnemonic = text.substr(0, text.find(' '));
    return is_one_of(mnemonic, ".byte .short .hword .word .long .quad .inst (bad) <unknown>");
  }

  [[nodiscard]] std::string named() const
  {
    std::ostringstream out;
    out << function << " at " << section << "+0x" << std::hex << address << " '" << text << "'";
    return out.str();
  }
};

struct CodeSection {
  std::string name;
  std::uint64_t size = 0;
  std::size_t index = 0;  // its place in objdump's list, which COFF symbols count from one
};

// What main.o holds as its processor reads it: its code sections, each
// instruction with its bytes' count and its relocations, and which symbols
// name a place in its code.
struct Code {
  std::vector<CodeSection> sections;
  std::vector<std::string>
      data_sections;  // the names of the others, the debugger's and their relocations' left out
  std::vector<Instruction> instructions;
  std::vector<Instruction> starts;         // each function's first, as its label names it
  std::vector<Instruction> labels;         // those and the compiler's local labels, ".L3"
  std::vector<std::string> own;            // the symbols of main.o's code
  std::vector<std::string> own_functions;  // those that are functions

  [[nodiscard]] bool is_own(const std::string &symbol) const
  {
    return std::find(own.begin(), own.end(), symbol) != own.end() ||
           std::any_of(sections.begin(), sections.end(),
                       [&](const CodeSection &s) { return s.name == symbol; });
  }

  // The function that begins at ADDRESS of SECTION, as "<name>", or nothing.
  [[nodiscard]] std::string function_at(const std::string &section, std::uint64_t address) const
  {
    const auto found = std::find_if(starts.begin(), starts.end(), [&](const Instruction &start) {
      return start.section == section && start.address == address;
    });
    return found == starts.end() ? std::string{} : found->function;
  }

  // The function that a relocation against SYMBOL with ADDEND names, as
  // "<name>", or nothing: a function's own symbol, with no addend or the
  // one that the family's branches carry, or a section's with the
  // function's offset.
  [[nodiscard]] std::string function_named(const std::string &symbol, std::int64_t addend) const
  {
    if (std::find(own_functions.begin(), own_functions.end(), symbol) != own_functions.end() &&
        (addend == 0 || addend == own_family().branch_addend)) {
      return "<" + symbol + ">";
    }
    for (const std::int64_t offset : {addend, addend - own_family().branch_addend}) {
      std::string found =
          offset < 0 ? std::string{} : function_at(symbol, static_cast<std::uint64_t>(offset));
      if (!found.empty()) {
        return found;
      }
    }
    return {};
  }
};

void read_sections(Code &code)
{
  // binutils writes a section's flags on the line after it, CODE among
  // them; LLVM writes TEXT at the end of its line.
  std::istringstream text(objdump_of_main_object({"-h"}));
  std::vector<std::pair<CodeSection, bool>> all;
  for (std::string line; std::getline(text, line);) {
    std::istringstream split(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(split),
                                   std::istream_iterator<std::string>()};
    constexpr std::size_t least = 4;
    if (words.size() >= least && words[0].find_first_not_of("0123456789") == std::string::npos &&
        is_address(words[2]) && is_address(words[3])) {
      all.push_back({{words[1], hex(words[2]), std::stoul(words[0])}, words.back() == "TEXT"});
    } else if (!all.empty() && line.find("CODE") != std::string::npos) {
      all.back().second = true;
    }
  }
  for (const auto &[section, is_code] : all) {
    if (is_code) {
      code.sections.push_back(section);
      continue;
    }
    const std::string &name = section.name;
    constexpr std::array<std::string_view, 3> debuggers{".debug_", ".rela.debug_", ".rel.debug_"};
    if (std::none_of(debuggers.begin(), debuggers.end(),
                     [&](std::string_view prefix) { return name.rfind(prefix, 0) == 0; })) {
      code.data_sections.push_back(name);
    }
  }
}

// The relocation "TYPE SYMBOL" at ADDRESS of SECTION, to the instruction
// that holds that address.
void attach_relocation(Code &code, const std::string &section, std::uint64_t address, const std::string &rest)
{
  const std::size_t gap = rest.find_first_of(" \t");
  const Relocated found =
      relocated(address, rest.substr(0, gap), gap == std::string::npos ? "" : rest.substr(gap));
  const auto holder =
      std::find_if(code.instructions.rbegin(), code.instructions.rend(), [&](const Instruction &i) {
        return i.section == section && i.address <= address && address < i.address + i.size;
      });
  if (holder != code.instructions.rend()) {
    holder->relocations.push_back(found);
  } else {
    ADD_FAILURE() << "a relocation at " << section << "+0x" << std::hex << address << " is in no instruction";
  }
}

// The instruction AT, from its bytes, a tab and its text, or, where no text
// follows, the bytes of the one before that did not fit on its line.
void add_instruction(Code &code, Instruction at, const std::string &rest)
{
  const std::size_t tab = rest.find('\t');
  const std::string bytes = rest.substr(0, tab);
  const auto digits = static_cast<std::uint64_t>(std::count_if(
      bytes.begin(), bytes.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }));
  std::istringstream words(tab == std::string::npos ? std::string{} : rest.substr(tab + 1));
  for (std::string word; words >> word;) {
    at.text += (at.text.empty() ? "" : " ") + word;
  }
  if (at.text.empty()) {
    if (!code.instructions.empty()) {
      code.instructions.back().size += digits / 2;
    }
    return;
  }
  at.size = digits / 2;
  code.instructions.push_back(std::move(at));
}

// Each line of "objdump -dr -z": a section's heading, a function's label,
// an instruction as its address, a colon, its bytes, a tab and its text, or
// the bytes that did not fit on the line before, and a relocation as its
// address, a colon, its type and its symbol.
void read_disassembly(Code &code)
{
  std::istringstream text(objdump_of_main_object({"-dr", "-z"}));
  std::string section;
  std::string function;
  const std::string heading = "Disassembly of section ";
  for (std::string line; std::getline(text, line);) {
    const std::size_t label = line.find(" <");
    if (line.rfind(heading, 0) == 0) {
      section = line.substr(heading.size(), line.size() - heading.size() - 1);
      continue;
    }
    if (label != std::string::npos && is_address(line.substr(0, label)) && line.size() > 2 &&
        line.compare(line.size() - 2, 2, ">:") == 0) {
      // RISC-V's objdump labels the places that its branches' relocations
      // name, which are inside a function.
      const std::string name = line.substr(label + 1, line.size() - label - 2);
      code.labels.push_back({section, name, hex(line.substr(0, label)), 0, {}, {}});
      if (name.rfind("<.L", 0) != 0) {
        function = name;
        code.starts.push_back(code.labels.back());
        code.own_functions.push_back(function.substr(1, function.size() - 2));
      }
      continue;
    }
    const std::string line_trimmed = trimmed(line);
    const std::size_t colon = line_trimmed.find(':');
    if (colon == std::string::npos || !is_address(line_trimmed.substr(0, colon)) || section.empty()) {
      continue;
    }
    const std::uint64_t address = hex(line_trimmed.substr(0, colon));
    const std::string rest = trimmed(line_trimmed.substr(colon + 1));
    if (rest.rfind("R_", 0) == 0 || rest.rfind("IMAGE_REL_", 0) == 0) {
      attach_relocation(code, section, address, rest);
    } else {
      add_instruction(code, {section, function, address, 0, {}, {}}, rest);
    }
  }
}

// The symbols that name a place in main.o's code: from the ELF reader, or,
// for COFF, from objdump's table, "[ 7](sec  6)(fl 0x00)(ty 20)... main".
void read_symbols(Code &code)
{
  if (!windows) {
    const elf::Image image = elf::read_object(facts::main_object);
    for (const elf::NamedSymbol &s : image.symbols) {
      const bool in_code = std::any_of(code.sections.begin(), code.sections.end(), [&](const CodeSection &c) {
        return s.symbol.st_shndx < image.sections.size() && image.sections[s.symbol.st_shndx].name == c.name;
      });
      if (in_code && !s.name.empty()) {
        code.own.push_back(s.name);
        if (ELF64_ST_TYPE(s.symbol.st_info) == STT_FUNC) {
          code.own_functions.push_back(s.name);
        }
      }
    }
    return;
  }
  std::istringstream text(objdump_of_main_object({"-t"}));
  for (std::string line; std::getline(text, line);) {
    const std::size_t sec = line.find("(sec");
    const std::size_t ty = line.find("(ty");
    if (line.empty() || line.front() != '[' || sec == std::string::npos || ty == std::string::npos) {
      continue;
    }
    const long number = std::stol(line.substr(sec + std::string_view("(sec").size()));
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    const bool in_code = std::any_of(code.sections.begin(), code.sections.end(), [&](const CodeSection &c) {
      return static_cast<long>(c.index) + 1 == number;
    });
    if (in_code) {
      code.own.push_back(name);
      constexpr long function_type = 0x20;
      if (std::stol(line.substr(ty + std::string_view("(ty").size()), nullptr, hexadecimal) ==
          function_type) {
        code.own_functions.push_back(name);
      }
    }
  }
}

Code main_code()
{
  Code code;
  read_sections(code);
  read_disassembly(code);
  read_symbols(code);
  return code;
}

// ---- What runs is what the disassembly shows ----

// What main.o's code breaks, by the rule, each naming its instruction.
struct Breaches {
  std::vector<std::string> decoding;   // bytes that are no instruction, or that no instruction covers
  std::vector<std::string> branches;   // a target that is no instruction's start, or back from where it is
  std::vector<std::string> indirect;   // a call or jump to where no relocation binds it
  std::vector<std::string> addresses;  // an address of main.o's own code, taken
  std::vector<std::pair<std::string, std::string>> calls;  // caller and callee among main.o's functions
};

bool is_handler(const Code &code, const std::string &symbol)
{
  const auto handler = [](const std::string &name) {
    return std::any_of(handlers_allowed.begin(), handlers_allowed.end(), [&](const Initialiser &entry) {
      return entry.here && name.rfind(entry.prefix, 0) == 0;
    });
  };
  const bool section = std::any_of(code.sections.begin(), code.sections.end(),
                                   [&](const CodeSection &s) { return s.name == symbol; });
  if (!section) {
    return handler(symbol);
  }
  // A section's symbol with the handler's offset, which the instruction
  // holds in place: every function of the section must be a handler.
  return std::all_of(code.starts.begin(), code.starts.end(), [&](const Instruction &start) {
    return start.section != symbol || handler(start.function.substr(1, start.function.size() - 2));
  });
}

using Relocations = std::vector<const Relocated *>;

// The relocations of I that name a symbol, not the absolute nothing that
// MIPS and RISC-V pair some with.
Relocations symbolic(const Instruction &i)
{
  Relocations out;
  for (const Relocated &r : i.relocations) {
    if (r.symbol != "*ABS*") {
      out.push_back(&r);
    }
  }
  return out;
}

// Each rule's reading of one instruction, which adds what it breaches.
class Audit {
 public:
  explicit Audit(const Code &code) : code_(&code) {}

  [[nodiscard]] const Breaches &breaches() const { return out_; }

  // Data in code, which nothing may run into: it follows an instruction
  // that does not go on, whose row is LAST.
  void data(const Instruction &i, const Transfer *last, bool last_conditional, const Relocations &relocations)
  {
    const bool ends = last != nullptr && !last_conditional &&
                      (last->flow == Flow::jump || last->flow == Flow::ret || last->flow == Flow::indirect);
    if (own_family().data_in_code.empty()) {
      out_.decoding.push_back("main.o's " + i.named() + " is no instruction, and its bytes may begin one");
    } else if (!ends) {
      out_.decoding.push_back("main.o's " + i.named() +
                              " is no instruction, and the instruction before it may go on into it");
    }
    if (own_family().data_relocated && relocations.empty()) {
      out_.addresses.push_back(
          "main.o's " + i.named() +
          " is a constant in its code, which an instruction may add to the program counter");
    }
  }

  // A direct branch or call: to what its relocation names, or else to an
  // instruction's start after it, or to a function's start.
  void direct(const Instruction &i, const Reading &read, Flow flow, const Relocations &relocations,
              Relocations &followed)
  {
    if (relocations.empty()) {
      land(i, flow, i.section, hex(read.target));
      return;
    }
    const Relocated &r = *relocations.front();
    followed.push_back(&r);
    if (!code_->is_own(r.symbol)) {
      follow(i, r, out_.branches);
      return;
    }
    // A relocated branch within main.o lands where its symbol and addend
    // say, less the family's bias where the addend counts from the field;
    // where the addend is in place, objdump prints none.
    const auto place = [&](std::int64_t offset) -> std::pair<std::string, std::int64_t> {
      const auto label = std::find_if(code_->labels.begin(), code_->labels.end(), [&](const Instruction &l) {
        return l.function == "<" + r.symbol + ">";
      });
      if (label != code_->labels.end()) {
        return {label->section, static_cast<std::int64_t>(label->address) + offset};
      }
      return {r.symbol, offset};
    };
    const auto canonical = place(r.addend - own_family().branch_addend);
    const auto plain = place(r.addend);
    const auto &chosen = r.addend != 0 && canonical.second >= 0 &&
                                 is_start(canonical.first, static_cast<std::uint64_t>(canonical.second))
                             ? canonical
                             : plain;
    land(i, flow, chosen.first, static_cast<std::uint64_t>(std::max<std::int64_t>(chosen.second, 0)));
  }

  // A direct branch or call from I to TARGET of SECTION: an instruction's
  // start after I, or a function's start.
  void land(const Instruction &i, Flow flow, const std::string &section, std::uint64_t target)
  {
    const std::string callee = code_->function_at(section, target);
    std::ostringstream where;
    where << section << "+0x" << std::hex << target;
    if (!is_start(section, target)) {
      out_.branches.push_back("main.o's " + i.named() + " lands at " + where.str() +
                              ", which is no instruction's start");
      return;
    }
    if (flow == Flow::call && callee.empty()) {
      out_.branches.push_back("main.o's " + i.named() + " calls " + where.str() +
                              ", which is no function's start");
    } else if (flow != Flow::call && section != i.section && callee.empty()) {
      out_.branches.push_back("main.o's " + i.named() + " jumps into " + where.str() +
                              ", which is no function's start");
    } else if (flow != Flow::call && section == i.section && target <= i.address) {
      out_.branches.push_back("main.o's " + i.named() + " goes back to " + where.str() + ": a loop");
    }
    if (!callee.empty()) {
      out_.calls.emplace_back(i.function, callee);
    }
  }

  // A call or jump to a register or to memory, which a relocation on it,
  // or on the instruction BEFORE it where the family's calls take two,
  // must bind to a function.
  void indirect(const Instruction &i, const Instruction *before, const Relocations &relocations,
                Relocations &followed)
  {
    Relocations binding = relocations;
    if (own_family().call_in_two && before != nullptr) {
      for (const Relocated &r : before->relocations) {
        if (r.type.find("CALL") != std::string::npos) {
          binding.push_back(&r);
        }
      }
    }
    const auto bound = std::find_if(binding.begin(), binding.end(), [&](const Relocated *r) {
      return code_->is_own(r->symbol) ? !code_->function_named(r->symbol, r->addend).empty()
                                      : allowance(r->symbol) != nullptr;
    });
    if (bound == binding.end()) {
      out_.indirect.push_back(
          "main.o's " + i.named() +
          " calls or jumps where no relocation binds it to a function that main may call");
      return;
    }
    follow(i, **bound, out_.indirect);
    followed.push_back(*bound);
  }

  void transfer(const Instruction &i, const Instruction *before, const Reading &read, Flow flow,
                const Relocations &relocations, Relocations &followed)
  {
    if (flow == Flow::jump || flow == Flow::branch || flow == Flow::call) {
      direct(i, read, flow, relocations, followed);
    } else if (flow == Flow::indirect) {
      indirect(i, before, relocations, followed);
    } else if (flow == Flow::address) {
      address(i, relocations);
    }
  }

  void address(const Instruction &i, const Relocations &relocations)
  {
    if (relocations.empty()) {
      out_.addresses.push_back("main.o's " + i.named() + " computes an address in its own code");
    }
  }

  // Each relocation that names main.o's code and is no branch's own.
  void own_code(const Instruction &i, const Relocations &relocations, const Relocations &followed)
  {
    for (const Relocated *r : relocations) {
      if (!code_->is_own(r->symbol) || std::find(followed.begin(), followed.end(), r) != followed.end() ||
          is_handler(*code_, r->symbol)) {
        continue;
      }
      const bool itself =
          std::any_of(self_references.begin(), self_references.end(), [&](const SelfReference &entry) {
            const std::string named = code_->function_named(r->symbol, r->addend);
            return entry.family == family && is_one_of(r->type, entry.types) &&
                   (entry.operands.empty() || holds_one_of(reading_of(i.text).operands, entry.operands)) &&
                   (entry.names == Names::anything ||
                    (entry.names == Names::own_start && named == i.function) ||
                    (entry.names == Names::any_function && !named.empty()));
          });
      if (!itself) {
        out_.addresses.push_back("main.o's " + i.named() + " takes the address of its own code, " +
                                 r->symbol + " by " + r->type);
      }
    }
  }

 private:
  [[nodiscard]] bool is_start(const std::string &section, std::uint64_t address) const
  {
    return std::any_of(code_->instructions.begin(), code_->instructions.end(), [&](const Instruction &i) {
      return i.section == section && i.address == address && !i.is_data();
    });
  }

  // The target that a branch's relocation R names: a function of main.o,
  // whose call is counted, or an allowed function outside it.
  void follow(const Instruction &i, const Relocated &r, std::vector<std::string> &breaches)
  {
    if (!code_->is_own(r.symbol)) {
      if (allowance(r.symbol) == nullptr) {
        breaches.push_back("main.o's " + i.named() + " reaches " + r.symbol +
                           ", which main has no reason to");
      }
      return;
    }
    const std::string callee = code_->function_named(r.symbol, r.addend);
    if (callee.empty()) {
      std::ostringstream out;
      out << "main.o's " << i.named() << " reaches " << r.symbol << std::showpos << r.addend
          << ", which is no function's start in its code";
      breaches.push_back(out.str());
    } else {
      out_.calls.emplace_back(i.function, callee);
    }
  }

  const Code *code_;
  Breaches out_;
};

Breaches breaches_of(const Code &code)
{
  Audit audit(code);
  const Transfer *last = nullptr;  // the last instruction's row, for the data after it
  bool last_conditional = false;
  for (std::size_t n = 0; n < code.instructions.size(); ++n) {
    const Instruction &i = code.instructions[n];
    const Instruction *const before =
        n > 0 && code.instructions[n - 1].section == i.section ? &code.instructions[n - 1] : nullptr;
    if (before == nullptr) {
      last = nullptr;  // a section's first data follows nothing
    }
    const Relocations relocations = symbolic(i);
    Relocations followed;  // the relocations that are a branch's own target
    if (i.is_data()) {
      audit.data(i, last, last_conditional, relocations);
    } else {
      const Reading read = reading_of(i.text);
      const Transfer *const transfer = transfer_of(read);
      // Padding keeps the row of the instruction before it.
      if (!is_one_of(read.mnemonic, own_family().padding)) {
        last = transfer;
        last_conditional = read.conditional;
      }
      if (transfer != nullptr) {
        audit.transfer(i, before, read, transfer->flow, relocations, followed);
      }
    }
    audit.own_code(i, relocations, followed);
  }
  return audit.breaches();
}

// The relocations of main.o's data sections, "RELOCATION RECORDS FOR
// [.init_array]:" and a line for each, "OFFSET TYPE VALUE", that name its
// own code; binutils names the section relocated, LLVM's objdump the
// section of relocations.
std::vector<std::string> code_addresses_in_data(const Code &code)
{
  // Only the sections that are loaded: the debugger's tables are never
  // read by the program, and a build with debug information has so many
  // of their relocations that the whole list would not be kept.  binutils
  // takes -j as the section relocated, LLVM's objdump as the section of
  // relocations, and its -h lists both.
  if (code.data_sections.empty()) {
    return {};
  }
  std::vector<std::string> options{"-r"};
  for (const std::string &name : code.data_sections) {
    options.insert(options.end(), {"-j", name});
  }
  std::istringstream text(objdump_of_main_object(options));
  std::vector<std::string> out;
  std::string section;
  const std::string heading = "RELOCATION RECORDS FOR [";
  for (std::string line; std::getline(text, line);) {
    if (line.rfind(heading, 0) == 0) {
      section = line.substr(heading.size(), line.find(']') - heading.size());
      for (const char *prefix : {".rela.", ".rel."}) {
        if (section.rfind(prefix, 0) == 0) {
          section.erase(0, std::string_view(prefix).size() - 1);
        }
      }
      continue;
    }
    std::istringstream split(line);
    std::string offset;
    std::string type;
    std::string value;
    split >> offset >> type;
    std::getline(split, value);
    const Relocated r = relocated(hex(offset), type, value);
    const bool code_section = std::any_of(code.sections.begin(), code.sections.end(),
                                          [&](const CodeSection &s) { return s.name == section; });
    const bool holder = std::any_of(
        code_address_holders.begin(), code_address_holders.end(),
        [&](const Initialiser &entry) { return entry.here && section.rfind(entry.prefix, 0) == 0; });
    if (is_address(offset) && !code_section && !holder && code.is_own(r.symbol)) {
      std::ostringstream breach;
      breach << "main.o's " << section << "+0x" << offset << " holds the address of its own code, "
             << r.symbol;
      out.push_back(breach.str());
    }
  }
  return out;
}

// A cycle among main.o's functions, as "a -> b -> a", or nothing.
std::string cycle_of(const std::vector<std::pair<std::string, std::string>> &calls)
{
  std::vector<std::string> path;
  std::vector<std::string> done;
  std::string found;
  const auto visit = [&](const auto &self, const std::string &function) -> void {
    const auto on_path = std::find(path.begin(), path.end(), function);
    if (on_path != path.end()) {
      for (auto it = on_path; it != path.end(); ++it) {
        found += *it + " -> ";
      }
      found += function;
      return;
    }
    if (std::find(done.begin(), done.end(), function) != done.end() || !found.empty()) {
      return;
    }
    path.push_back(function);
    for (const auto &[caller, callee] : calls) {
      if (caller == function) {
        self(self, callee);
      }
    }
    path.pop_back();
    done.push_back(function);
  };
  for (const auto &call : calls) {
    visit(visit, call.first);
  }
  return found;
}

// The bytes of main.o's code sections that no instruction covers: before
// an instruction, where the one before it ended, and after the last.
std::vector<std::string> gaps_of(const Code &code)
{
  std::vector<std::string> out;
  for (const CodeSection &section : code.sections) {
    std::uint64_t next = 0;
    for (const Instruction &i : code.instructions) {
      std::ostringstream gap;
      if (i.section == section.name && (i.address != next || i.size == 0)) {
        gap << "main.o's " << section.name << " has bytes from 0x" << std::hex << next
            << " that no instruction covers, before " << i.named();
        out.push_back(gap.str());
      }
      next = i.section == section.name ? i.address + i.size : next;
    }
    if (next != section.size) {
      std::ostringstream end;
      end << "main.o's " << section.name << " is 0x" << std::hex << section.size
          << " bytes long, but its instructions end at 0x" << next;
      out.push_back(end.str());
    }
  }
  return out;
}

// main.o as read, with the proof that it was read at all: empty tables
// would pass every row below.
Code read_main_code()
{
  Code code = main_code();
  EXPECT_FALSE(code.sections.empty()) << "objdump names no code section of main.o";
  EXPECT_TRUE(std::any_of(code.starts.begin(), code.starts.end(), [](const Instruction &start) {
    return start.function == "<main>";
  })) << "no main in main.o's disassembly";
  EXPECT_GT(code.instructions.size(), 2U) << "main.o's disassembly holds no instruction";
  return code;
}

TEST_F(MainObject, IsOfTheFamilyThatItsRecordNames)
{
  const auto *const named = std::find_if(families.begin(), families.end(),
                                         [](const Family &entry) { return entry.name == family; });
  ASSERT_NE(named, families.end()) << "the target's record names the family '" << family
                                   << "', which the suite does not know";
  std::istringstream text(objdump_of_main_object({"-f"}));
  // "architecture: i386:x86-64, flags ..."
  const std::string label = "architecture: ";
  std::string read;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind(label, 0) == 0) {
      read = line.substr(label.size(), line.find(',') - label.size());
    }
  }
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
  const Code code = read_main_code();
  for (const Instruction &i : code.instructions) {
    const Forbidden *const entry = forbidden_entry(i.text);
    EXPECT_EQ(entry, nullptr) << "main.o's " << i.named() << " " << (entry == nullptr ? "" : entry->why);
  }
}

// The processor reads each byte of the code as the disassembly does only if
// each is an instruction's, in a line with no gap.
TEST_F(MainObject, DecodesEveryByteOfItsCode)
{
  const Code code = read_main_code();
  for (const std::string &breach : gaps_of(code)) {
    ADD_FAILURE() << breach;
  }
  const std::vector<std::string> decoding = breaches_of(code).decoding;
  for (const std::string &breach : decoding) {
    ADD_FAILURE() << breach;
  }
}

TEST_F(MainObject, BranchesOnlyForwardOntoItsOwnInstructions)
{
  ASSERT_TRUE(std::any_of(transfers.begin(), transfers.end(),
                          [](const Transfer &entry) { return entry.family == family; }))
      << "no table of branches for the family '" << family << "' of the target's record";
  const Code code = read_main_code();
  const Breaches breaches = breaches_of(code);
  for (const std::string &breach : breaches.branches) {
    ADD_FAILURE() << breach;
  }
  const std::string cycle = cycle_of(breaches.calls);
  EXPECT_TRUE(cycle.empty()) << "main.o's functions call each other in a loop: " << cycle;
}

TEST_F(MainObject, LeavesOnlyThroughTheCallsThatItsRelocationsBind)
{
  const Code code = read_main_code();
  const std::vector<std::string> indirect = breaches_of(code).indirect;
  for (const std::string &breach : indirect) {
    ADD_FAILURE() << breach;
  }
}

TEST_F(MainObject, TakesNoAddressOfItsOwnCode)
{
  const Code code = read_main_code();
  const std::vector<std::string> addresses = breaches_of(code).addresses;
  for (const std::string &breach : addresses) {
    ADD_FAILURE() << breach;
  }
  for (const std::string &breach : code_addresses_in_data(code)) {
    ADD_FAILURE() << breach;
  }
}

}  // namespace
