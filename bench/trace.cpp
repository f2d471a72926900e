// trace: print where in its own file a program runs, in the order it first runs there.
//
// Usage: trace PROGRAM [NAME=VALUE]...
// Runs PROGRAM with an environment of only the NAME=VALUE given (none by
// default) and its standard descriptors on
// /dev/null, single-stepping it under ptrace, and prints the offset from its
// load address of each instruction that it executes for the first time, in
// hexadecimal, one a line.  Instructions outside the program's own file
// (the vDSO) are left out.  bench/order.sh turns this into the start-up
// order.  Single-stepping runs on the machine's own processor, so the C
// library picks the same string functions as in an ordinary run; a
// GLIBC_TUNABLES that masks processor features makes it pick those of a
// lesser processor instead.

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "traced.hpp"

namespace {

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// The span of the mappings of FILE in the address space of PID, from the
// lowest address to the highest.
Range mapped(pid_t pid, const std::string &file)
{
  Range range;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string span;
    std::string ignored;
    std::string path;
    fields >> span >> ignored >> ignored >> ignored >> ignored >> path;
    if (path != file) {
      continue;
    }
    const std::size_t dash = span.find('-');
    const auto start = static_cast<std::uintptr_t>(std::stoull(span.substr(0, dash), nullptr, 16));
    const auto end = static_cast<std::uintptr_t>(std::stoull(span.substr(dash + 1), nullptr, 16));
    if (range.end == 0 || start < range.start) {
      range.start = start;
    }
    range.end = std::max(range.end, end);
  }
  return range;
}

// Traces PROGRAM with the environment VARIABLES, printing its offsets; the
// exit status is main's.
int trace(const std::string &program, std::vector<std::string> variables)
{
  std::string path(PATH_MAX, '\0');
  if (realpath(program.c_str(), path.data()) == nullptr) {
    std::cerr << "trace: cannot find " << program << '\n';
    return 1;
  }
  path.resize(path.find('\0'));

  std::vector<char *> argv{path.data(), nullptr};
  std::vector<char *> envp;
  envp.reserve(variables.size() + 1);
  for (std::string &variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  const pid_t pid = bench::start_traced(path.c_str(), argv.data(), envp.data(), PTRACE_O_EXITKILL);
  if (pid < 0) {
    std::cerr << "trace: cannot start " << path << '\n';
    return 1;
  }
  const Range mapping = mapped(pid, path);
  if (mapping.end == 0) {
    std::cerr << "trace: " << path << " is not mapped in its own process\n";
    return 1;
  }

  int status = 0;
  std::unordered_set<std::uintptr_t> seen;
  std::ostringstream out;
  out << std::hex;
  while (true) {
    user_regs_struct registers{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &registers) != 0) {
      break;
    }
    const auto pc = static_cast<std::uintptr_t>(registers.rip);
    if (pc >= mapping.start && pc < mapping.end && seen.insert(pc).second) {
      out << pc - mapping.start << '\n';
    }
    if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFSTOPPED(status)) {
      break;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "trace: " << path << " did not exit with status 0\n";
    return 1;
  }
  std::cout << out.str();
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  const std::vector<std::string> arguments(argv, std::next(argv, argc));
  if (arguments.size() < 2 ||
      std::any_of(std::next(arguments.begin(), 2), arguments.end(), [](const std::string &a) {
        return a.find('=') == std::string::npos || a.front() == '=';
      })) {
    std::cerr << "usage: trace PROGRAM [NAME=VALUE]...\n";
    return 2;
  }
  try {
    return trace(arguments[1], {std::next(arguments.begin(), 2), arguments.end()});
  } catch (const std::exception &e) {
    std::cerr << "trace: " << e.what() << '\n';
  }
  return 1;
}
