// launcher: how a program of the target is started here, and what each way of starting passes on to it.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/child.hpp"

namespace harness {

// One way of starting a program, and which parts of a setting reach the
// program through it.  A part that does not would test the way of starting
// and not the program: an emulator is itself a program, which opens files,
// maps memory and makes system calls of its own before the program's.
struct Way {
  std::string_view name;  // as a refusal names it
  // How the emulator's file name begins; empty for starting a program natively.
  std::string_view program;
  // The option with which the emulator takes the program's argv[0], or
  // empty when it has none and the program's argv[0] is the emulator's choice.
  std::string_view argv0_option;
  // The option with which the emulator puts one variable, NAME=VALUE, in
  // the program's environment alone, or empty when the program is given
  // the environment that it is started with.  An emulator started with the
  // row's environment would meet the row's variables itself: its own C
  // library and loader read the tunables, LD_PRELOAD and the rest.
  std::string_view env_option;
  bool argc_zero = false;    // the program can be started with no arguments at all
  std::uint32_t limits = 0;  // a bit per resource (1 << RLIMIT_...) whose limit falls on the program alone
  bool confines = false;     // a seccomp filter can confine the program alone, its calls and no others
  bool lone_root = false;    // the program can start in a root that holds nothing else
  // The most characters that the program's command line can hold, its
  // terminating NUL included, or 0 when arguments are passed one by one
  // and only the kernel's limits apply.
  std::size_t command_line = 0;
  // The way leaves processes of its own running after the program, on
  // purpose and holding the program's descriptors, so what outlives the
  // program cannot be told from what the way left.
  bool lingers = false;
};

class Launcher {
 public:
  // The way of starting that EMULATOR names, the emulator and its options
  // one word after another, or the native way when it is empty; ENVIRONMENT
  // holds NAME=VALUE words that the emulator needs in every run, whatever
  // environment the setting gives.  Throws std::invalid_argument for an
  // emulator of no known way, since what it passes on cannot be guessed.
  explicit Launcher(std::string_view emulator, std::string_view environment = {});

  // This build's: the emulator that configure found, if any.
  static const Launcher &target();

  [[nodiscard]] const Way &way() const { return *way_; }

  // Why SETTING cannot reach a program started this way, or nothing when it can.
  [[nodiscard]] std::optional<std::string> refusal(const Setting &setting) const;

  // The program to run, and the setting to run it in, that start the
  // program at PATH in SETTING this way.
  [[nodiscard]] std::pair<std::string, Setting> command(const std::string &path,
                                                        const Setting &setting) const;

 private:
  const Way *way_;
  std::vector<std::string> words_;
  std::vector<std::string> environment_;
};

}  // namespace harness
