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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" char **environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere.

namespace {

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

double now_us()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One run of PROGRAM with its standard descriptors on /dev/null; false if
// it could not be started or did not exit 0.
bool run_once(Program &program, const posix_spawn_file_actions_t &quiet)
{
  std::vector<char *> argv{program.path.data(), nullptr};
  const double start = now_us();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.path.c_str(), &quiet, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    return false;
  }
  program.wall_us.push_back(now_us() - start);
  program.faults.push_back(static_cast<double>(usage.ru_minflt + usage.ru_majflt));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The high-water RSS, in KiB, of one run of PATH, or -1 if it cannot be read.
double peak_rss_kib(const std::string &path)
{
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  double kib = -1;
  // The first stop is the exec; the next, asked for here, is the exit.
  if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(proc, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
          kib = std::strtod(line.c_str() + 6, nullptr);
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

void print_row(const std::string &name, const Figures &figures, const Figures &reference)
{
  std::printf("| %-14s", name.c_str());
  for (std::size_t i = 0; i < figures.size(); ++i) {
    std::printf(" | %12.0f | %6.3f", figures.at(i), figures.at(i) / reference.at(i));
  }
  std::printf(" |\n");
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS NAME=PATH=INSTRUCTIONS...\n", argv[0]);
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  std::vector<Program> programs;
  for (int i = 2; i < argc; ++i) {
    const std::string spec = argv[i];
    const std::size_t first = spec.find('=');
    const std::size_t second = spec.find('=', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      std::fprintf(stderr, "%s: not NAME=PATH=INSTRUCTIONS: %s\n", argv[0], spec.c_str());
      return 2;
    }
    Program p;
    p.name = spec.substr(0, first);
    p.path = spec.substr(first + 1, second - first - 1);
    p.instructions = std::strtod(spec.c_str() + second + 1, nullptr);
    programs.push_back(p);
  }

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }

  // A few unmeasured rounds bring every binary into the page cache.
  for (int warm = 0; warm < 20; ++warm) {
    for (Program &p : programs) {
      if (!run_once(p, quiet)) {
        std::fprintf(stderr, "%s: %s did not run and exit 0\n", argv[0], p.path.c_str());
        return 1;
      }
      p.wall_us.clear();
      p.faults.clear();
    }
  }
  for (long round = 0; round < rounds; ++round) {
    for (Program &p : programs) {
      if (!run_once(p, quiet)) {
        std::fprintf(stderr, "%s: %s did not run and exit 0\n", argv[0], p.path.c_str());
        return 1;
      }
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  for (Program &p : programs) {
    p.peak_rss_kib = peak_rss_kib(p.path);
  }

  std::printf("| %-14s | %12s | %6s | %12s | %6s | %12s | %6s | %12s | %6s |\n", "program", "instructions", "ratio",
              "wall (us)", "ratio", "page faults", "ratio", "peak RSS KiB", "ratio");
  std::printf("|%s|%s:|%s:|%s:|%s:|%s:|%s:|%s:|%s:|\n", std::string(16, '-').c_str(), std::string(13, '-').c_str(),
              std::string(7, '-').c_str(), std::string(13, '-').c_str(), std::string(7, '-').c_str(),
              std::string(13, '-').c_str(), std::string(7, '-').c_str(), std::string(13, '-').c_str(),
              std::string(7, '-').c_str());
  const auto figures_of = [](const Program &p) {
    return Figures{p.instructions, median(p.wall_us), median(p.faults), p.peak_rss_kib};
  };
  const Figures reference = figures_of(programs.front());
  for (const Program &p : programs) {
    print_row(p.name, figures_of(p), reference);
  }
  return 0;
}
