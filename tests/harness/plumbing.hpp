// plumbing: the descriptors of one run, from its standard streams as the setting asks to what it left.

#pragma once

#include <array>

#include "harness/child.hpp"
#include "harness/descriptors.hpp"

namespace harness {

// The descriptors of one run: for each standard stream, the end the child
// gets (none when the stream is to be closed) and the end the parent keeps.
struct Plumbing {
  std::array<Fd, 3> child;
  Fd in_kept;   // a second read end of a pending pipe or the terminal, or the idle writer
  Fd out_read;  // collected output pipes, or the terminal's master side
  Fd err_read;
  Fd out_file;  // collected output files
  Fd err_file;
  TerminalState terminal_before;  // the terminal's settings as the program is given it
};

// Makes the descriptors that SETTING asks for, with any pending input
// already written.
void plumb(const Setting &setting, Plumbing &p);

// Takes what is waiting in the collected output pipes, closing each at end
// of file.
void drain_outputs(Plumbing &p, Outcome &outcome);

// Once the program has ended: the rest of its outputs, and what it left of
// its input.
void collect_after_end(const Setting &setting, Plumbing &p, Outcome &outcome);

// Once the rest is collected: whether each output pipe has reached end of
// file, as it has unless something that outlived the program holds it, and
// whether the terminal still passes a byte written to it on to its reader.
// Each finding goes to Outcome::left_behind.
void check_after_end(const Setting &setting, Plumbing &p, Outcome &outcome);

}  // namespace harness
