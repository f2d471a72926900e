// plumbing: the descriptors of one run, from its standard streams as the setting asks to what it left.

#pragma once

#include <sys/types.h>

#include <array>
#include <string>

#include "harness/child.hpp"
#include "harness/descriptors.hpp"

namespace harness {

// What outlives a run of an inherited descriptor's open file, which the
// program shares with whoever handed it on: its file status flags
// (F_GETFL, O_NONBLOCK and O_APPEND among them), its offset where it has
// one, and the locks that belong to it rather than to the process (flock
// and open file description locks).  Its descriptor flags (F_GETFD) and
// the locks of the process (F_SETLK) end with the program's own table.
// Beyond the open file: a pipe's capacity (F_SETPIPE_SZ), and a regular
// file's size and bytes, which pwrite changes without moving the offset.
struct OpenFileState {
  int status_flags = 0;
  off_t offset = -1;   // -1 where the file has none
  std::string locks;   // the locks held on it, said in words, or empty
  int pipe_size = -1;  // -1 where it is no pipe
  off_t size = -1;     // -1 where it is no regular file
  std::string bytes;   // the first kept_output bytes of a regular file
};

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
  Fd inherited;                   // the child's descriptor 3, on Setting::inherits_file
  // The parent's copies of the child's descriptors 0 to 3, sharing their
  // open files, and those files' state before the run.
  std::array<Fd, 4> watched;
  std::array<OpenFileState, 4> before;
};

// Makes the descriptors that SETTING asks for, with any pending input
// already written.
void plumb(const Setting &setting, Plumbing &p);

// Keeps a copy of each descriptor that the child is given, and notes
// its open file's state.
void watch_descriptors(Plumbing &p);

// Once the program has ended, before anything else looks at them: each
// watched open file whose state differs from the one noted goes to
// Outcome::left_behind, unless a starter that lingers holds them too
// (Setting::starter_lingers); then the copies are closed, so that the
// output pipes can reach end of file.
void compare_descriptors(const Setting &setting, Plumbing &p, Outcome &outcome);

// Takes what is waiting in the collected output pipes, closing each at end
// of file.
void drain_outputs(Plumbing &p, Outcome &outcome);

// Once the program has ended: the rest of its outputs, and what it left of
// its input.
void collect_after_end(const Setting &setting, Plumbing &p, Outcome &outcome);

// Once the rest is collected: whether each output pipe has reached end of
// file, as it has unless something that outlived the program holds it, and
// whether the terminal still passes a byte written to it on to its reader
// and is still open to another opener (TIOCEXCL).
// Each finding goes to Outcome::left_behind.
void check_after_end(const Setting &setting, Plumbing &p, Outcome &outcome);

}  // namespace harness
