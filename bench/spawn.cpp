// spawn: start each program in turn many times and report its start-up cost.
//
// Usage: spawn ROUNDS NAME=PATH=INSTRUCTIONS...
// The first program is the reference that every ratio is taken against.
// The programs are started round-robin, so that drift in the machine's load
// falls on all of them alike; each figure is the median over ROUNDS runs.
// Peak RSS is read apart from the timed runs: a spawned child's own maximum
// RSS starts at its parent's, so it is taken instead from the new image's
// high-water mark, just before it exits, under ptrace.

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

// POSIX names environ but declares it in no header.
// NOLINTNEXTLINE(readability-redundant-declaration,cppcoreguidelines-avoid-non-const-global-variables)
extern "C" char **environ;

namespace {

constexpr int warm_up_rounds = 20;  // unmeasured, to bring every binary into the page cache

struct Program {
  std::string name;
  std::string path;
  double instructions = 0;
  std::vector<double> wall_us;
  std::vector<double> faults;
  double peak_rss_kib = 0;
};

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool exited_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// One run of PROGRAM with its standard descriptors on /dev/null; false if
// it could not be started or did not exit 0.
bool run_once(Program &program, const posix_spawn_file_actions_t &quiet)
{
  std::vector<char *> argv{program.path.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.path.c_str(), &quiet, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    return false;
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  program.wall_us.push_back(took.count());
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc declares these fields in unions.
  program.faults.push_back(static_cast<double>(usage.ru_minflt + usage.ru_majflt));
  return exited_zero(status);
}

// The high-water RSS, in KiB, of one run of PATH, or -1 if it cannot be read.
double peak_rss_kib(const std::string &path)
{
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
    _exit(EXIT_FAILURE);
  }
  int status = 0;
  double kib = -1;
  // The first stop is the exec; the next, asked for here, is the exit.
  if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
      const std::string key = "VmHWM:";
      for (std::string line; std::getline(proc, line);) {
        if (line.rfind(key, 0) == 0) {
          kib = std::stod(line.substr(key.size()));
        }
      }
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
  }
  while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  }
  return kib;
}

using Figures = std::array<double, 4>;  // instructions, wall time, page faults, peak RSS

Figures figures_of(const Program &p)
{
  return Figures{p.instructions, median(p.wall_us), median(p.faults), p.peak_rss_kib};
}

void print_table(const std::vector<Program> &programs)
{
  constexpr int name_width = 14;
  constexpr int figure_width = 12;
  constexpr int ratio_width = 6;
  constexpr int ratio_digits = 3;
  const std::array<const char *, 4> headings{"instructions", "wall (us)", "page faults", "peak RSS KiB"};

  std::cout << "| " << std::left << std::setw(name_width) << "program" << std::right;
  for (const char *heading : headings) {
    std::cout << " | " << std::setw(figure_width) << heading << " | " << std::setw(ratio_width) << "ratio";
  }
  std::cout << " |\n|" << std::string(name_width + 2, '-');
  for (std::size_t i = 0; i < headings.size(); ++i) {
    std::cout << '|' << std::string(figure_width + 1, '-') << ":|" << std::string(ratio_width + 1, '-')
              << ':';
  }
  std::cout << "|\n";

  const Figures reference = figures_of(programs.front());
  for (const Program &p : programs) {
    const Figures figures = figures_of(p);
    std::cout << "| " << std::left << std::setw(name_width) << p.name << std::right;
    for (std::size_t i = 0; i < figures.size(); ++i) {
      std::cout << " | " << std::setw(figure_width) << std::fixed << std::setprecision(0) << figures.at(i)
                << " | " << std::setw(ratio_width) << std::setprecision(ratio_digits)
                << figures.at(i) / reference.at(i);
    }
    std::cout << " |\n";
  }
}

}  // namespace

int main(int argc, char **argv)
{
  const std::vector<std::string> args(argv, std::next(argv, argc));
  if (args.size() < 3) {
    std::cerr << "usage: " << args.front() << " ROUNDS NAME=PATH=INSTRUCTIONS...\n";
    return 2;
  }
  const long rounds = std::stol(args[1]);
  std::vector<Program> programs;
  for (auto spec = std::next(args.begin(), 2); spec != args.end(); ++spec) {
    const std::size_t first = spec->find('=');
    const std::size_t second = spec->find('=', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      std::cerr << args.front() << ": not NAME=PATH=INSTRUCTIONS: " << *spec << '\n';
      return 2;
    }
    Program p;
    p.name = spec->substr(0, first);
    p.path = spec->substr(first + 1, second - first - 1);
    p.instructions = std::stod(spec->substr(second + 1));
    programs.push_back(p);
  }

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  for (long round = -warm_up_rounds; round < rounds; ++round) {
    for (Program &p : programs) {
      if (!run_once(p, quiet)) {
        std::cerr << args.front() << ": " << p.path << " did not run and exit 0\n";
        return 1;
      }
      if (round < 0) {
        p.wall_us.clear();
        p.faults.clear();
      }
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  for (Program &p : programs) {
    p.peak_rss_kib = peak_rss_kib(p.path);
  }
  print_table(programs);
  return 0;
}
