// spawn: start each program in turn many times and report its start-up cost.
//
// Usage: spawn [--trace DIR] ROUNDS RUNS NAME=PATH=VARIABLES=COUNT...
// Each program runs with an environment of exactly VARIABLES fixed entries,
// none at all for 0, so that the C library's start-up, which scans the
// environment, does the same work in every run and for every program.
// COUNT is "step" to count the program's user-space instructions here by
// single-stepping it, or a count made elsewhere (callgrind, for a program
// too long to single-step), which is printed as given.
// The first program is the reference that every ratio is taken against.
// The programs are started round-robin, so that drift in the machine's load
// falls on all of them alike; wall time and page faults are medians over
// ROUNDS runs that nothing traces, since a traced run's page faults are
// partly the tracer's.  That is done RUNS times over: the load of a shared
// machine drifts from one run to the next, so the first table gives the
// median of the runs' medians and a second gives each run's median wall
// time, for the spread.  NAMEs must differ, as the tables' rows are read
// by name.  With --trace, DIR is a tracefs instance whose events are
// switched on for this process and its children while the rounds are
// timed, and only then (bench/breakdown.sh reads them).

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
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traced.hpp"

namespace {

constexpr int warm_up_rounds = 20;  // unmeasured, to bring every binary into the page cache
constexpr int memory_runs = 15;     // runs whose resident memory is read, for a median

struct Program {
  std::string name;
  std::string path;
  std::vector<std::string> env;
  std::optional<double> counted_elsewhere;
  double instructions = 0;
  std::vector<double> wall_us;
  std::vector<double> faults;
  std::vector<double> run_wall_us;  // each run's median
  std::vector<double> run_faults;
  std::vector<double> rss_anon_kib;
  std::vector<double> rss_file_kib;

  [[nodiscard]] std::vector<char *> envp()
  {
    std::vector<char *> out;
    out.reserve(env.size() + 1);
    for (std::string &entry : env) {
      out.push_back(entry.data());
    }
    out.push_back(nullptr);
    return out;
  }
};

// VARIABLES entries of a typical length, the same in every run.
std::vector<std::string> fixed_environment(std::size_t variables)
{
  std::vector<std::string> env;
  env.reserve(variables);
  for (std::size_t i = 0; i < variables; ++i) {
    env.push_back("BENCH_VARIABLE_" + std::to_string(i) + "=a value of a typical length");
  }
  return env;
}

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
  std::vector<char *> envp = program.envp();
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.path.c_str(), &quiet, nullptr, argv.data(), envp.data()) != 0) {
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

// Starts PROGRAM traced, with its standard descriptors on /dev/null; it is
// stopped at its first instruction when this returns.
pid_t start_traced(Program &program)
{
  std::vector<char *> argv{program.path.data(), nullptr};
  std::vector<char *> envp = program.envp();
  return bench::start_traced(program.path.c_str(), argv.data(), envp.data(),
                             PTRACE_O_EXITKILL | PTRACE_O_TRACEEXIT);
}

// Lets a traced program that is stopped run on to its end, and reaps it.  A
// tracee stopped at its exit event does not die of SIGKILL until resumed.
void finish(pid_t pid, int &status)
{
  while (ptrace(PTRACE_CONT, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
         !WIFEXITED(status) && !WIFSIGNALED(status)) {
  }
}

// The user-space instructions of one run, counted one trap at a time.  This
// treats a static and a dynamic program alike, where callgrind adds its own
// preload library and environment to a dynamic one only.
double single_steps(Program &program)
{
  const pid_t pid = start_traced(program);
  if (pid < 0) {
    return -1;
  }
  double steps = 0;
  int status = 0;
  // waitpid reports a ptrace event stop as SIGTRAP with the event above it.
  constexpr int event_shift = 8;
  constexpr int exit_stop = SIGTRAP | (PTRACE_EVENT_EXIT << event_shift);
  while (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
         WIFSTOPPED(status) && (status >> event_shift) != exit_stop) {
    ++steps;
  }
  finish(pid, status);
  return exited_zero(status) ? steps : -1;
}

// Reads RssAnon and RssFile, in KiB, of one run just before it exits.
bool read_memory(Program &program)
{
  const pid_t pid = start_traced(program);
  if (pid < 0) {
    return false;
  }
  int status = 0;
  bool read = false;
  if (ptrace(PTRACE_CONT, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
      WIFSTOPPED(status)) {
    std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(proc, line);) {
      for (auto [key, into] :
           {std::pair{"RssAnon:", &program.rss_anon_kib}, std::pair{"RssFile:", &program.rss_file_kib}}) {
        if (line.rfind(key, 0) == 0) {
          into->push_back(std::stod(line.substr(std::strlen(key))));
          read = true;
        }
      }
    }
  }
  finish(pid, status);
  return read && exited_zero(status);
}

constexpr std::size_t figure_count = 5;
using Figures = std::array<double, figure_count>;

Figures figures_of(const Program &p)
{
  return Figures{p.instructions, median(p.run_wall_us), median(p.run_faults), median(p.rss_anon_kib),
                 median(p.rss_file_kib)};
}

// The width of the tables' first column: the longest name, or the heading.
int name_width_of(const std::vector<Program> &programs)
{
  constexpr std::size_t heading_width = 22;
  std::size_t width = heading_width;
  for (const Program &p : programs) {
    width = std::max(width, p.name.size());
  }
  return static_cast<int>(width);
}

void print_table(const std::vector<Program> &programs)
{
  const int name_width = name_width_of(programs);
  constexpr int counter_width = 9;
  constexpr int figure_width = 12;
  constexpr int ratio_width = 6;
  constexpr int ratio_digits = 3;
  const std::array<const char *, figure_count> headings{"instructions", "wall (us)", "page faults",
                                                        "RssAnon KiB", "RssFile KiB"};

  std::cout << "| " << std::left << std::setw(name_width) << "program"
            << " | " << std::setw(counter_width) << "counted" << std::right;
  for (const char *heading : headings) {
    std::cout << " | " << std::setw(figure_width) << heading << " | " << std::setw(ratio_width) << "ratio";
  }
  std::cout << " |\n|" << std::string(name_width + 2, '-') << '|' << std::string(counter_width + 2, '-');
  for (std::size_t i = 0; i < headings.size(); ++i) {
    std::cout << '|' << std::string(figure_width + 1, '-') << ":|" << std::string(ratio_width + 1, '-')
              << ':';
  }
  std::cout << "|\n";

  const Figures reference = figures_of(programs.front());
  for (const Program &p : programs) {
    const Figures figures = figures_of(p);
    std::cout << "| " << std::left << std::setw(name_width) << p.name << " | " << std::setw(counter_width)
              << (p.counted_elsewhere ? "callgrind" : "step") << std::right;
    for (std::size_t i = 0; i < figures.size(); ++i) {
      std::cout << " | " << std::setw(figure_width) << std::fixed << std::setprecision(0) << figures.at(i)
                << " | " << std::setw(ratio_width) << std::setprecision(ratio_digits)
                << figures.at(i) / reference.at(i);
    }
    std::cout << " |\n";
  }
}

// Each run's median wall time of every program, a row per program.
void print_runs(const std::vector<Program> &programs)
{
  const int name_width = name_width_of(programs);
  constexpr int figure_width = 9;
  const std::size_t runs = programs.front().run_wall_us.size();
  std::cout << "| " << std::left << std::setw(name_width) << "wall (us) of each run" << std::right;
  for (std::size_t run = 1; run <= runs; ++run) {
    std::cout << " | " << std::setw(figure_width) << ("run " + std::to_string(run));
  }
  std::cout << " |\n|" << std::string(name_width + 2, '-');
  for (std::size_t run = 0; run < runs; ++run) {
    std::cout << '|' << std::string(figure_width + 1, '-') << ':';
  }
  std::cout << "|\n";
  for (const Program &p : programs) {
    std::cout << "| " << std::left << std::setw(name_width) << p.name << std::right;
    for (double wall : p.run_wall_us) {
      std::cout << " | " << std::setw(figure_width) << std::fixed << std::setprecision(0) << wall;
    }
    std::cout << " |\n";
  }
}

// The program that ROW, one row of the table as NAME=PATH=VARIABLES=COUNT,
// names, or none.
std::optional<Program> parse_row(const std::string &row)
{
  std::vector<std::string> fields;
  for (std::size_t from = 0, to = 0; to != std::string::npos; from = to + 1) {
    to = row.find('=', from);
    fields.push_back(row.substr(from, to == std::string::npos ? to : to - from));
  }
  constexpr std::size_t field_count = 4;
  if (fields.size() != field_count) {
    return std::nullopt;
  }
  Program p;
  p.name = fields[0];
  p.path = fields[1];
  p.env = fixed_environment(std::stoul(fields[2]));
  if (fields[3] != "step") {
    p.counted_elsewhere = std::stod(fields[3]);
  }
  return p;
}

// Counts the instructions of P and reads its memory; false on failure.
bool count_and_weigh(Program &p)
{
  p.instructions = p.counted_elsewhere ? *p.counted_elsewhere : single_steps(p);
  for (int run = 0; run < memory_runs; ++run) {
    if (!read_memory(p)) {
      return false;
    }
  }
  return p.instructions >= 0;
}

// Times ROUNDS runs of every program, in turn, and keeps each program's
// medians; false if one failed.
bool time_rounds(std::vector<Program> &programs, long rounds)
{
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  bool ran = true;
  for (long round = -warm_up_rounds; ran && round < rounds; ++round) {
    for (Program &p : programs) {
      ran = ran && run_once(p, quiet);
      if (round < 0) {
        p.wall_us.clear();
        p.faults.clear();
      }
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  for (Program &p : programs) {
    if (ran) {
      p.run_wall_us.push_back(median(p.wall_us));
      p.run_faults.push_back(median(p.faults));
    }
    p.wall_us.clear();
    p.faults.clear();
  }
  return ran;
}

// Writes VALUE into the tracefs file NAME of DIR; false if it cannot.
bool write_trace_control(const std::string &dir, const char *name, const std::string &value)
{
  std::ofstream control(dir + '/' + name);
  control << value << std::flush;
  return static_cast<bool>(control);
}

}  // namespace

int measure(std::vector<std::string> args);

int main(int argc, char **argv)
{
  try {
    return measure(std::vector<std::string>(argv, std::next(argv, argc)));
  } catch (const std::exception &e) {
    std::cerr << "spawn: " << e.what() << '\n';
  }
  return 1;
}

// Measures the programs that ARGS name and prints the table.
int measure(std::vector<std::string> args)
{
  std::string trace;
  if (args.size() > 2 && args[1] == "--trace") {
    trace = args[2];
    args.erase(std::next(args.begin()), std::next(args.begin(), 3));
  }
  if (args.size() < 4) {
    std::cerr << "usage: " << args.front() << " ROUNDS RUNS NAME=PATH=VARIABLES=COUNT...\n";
    return 2;
  }
  const long rounds = std::stol(args[1]);
  const long runs = std::stol(args[2]);
  if (rounds < 1 || runs < 1) {
    std::cerr << args.front() << ": ROUNDS and RUNS must be at least 1\n";
    return 2;
  }
  std::vector<Program> programs;
  for (auto row = std::next(args.begin(), 3); row != args.end(); ++row) {
    std::optional<Program> p = parse_row(*row);
    if (!p) {
      std::cerr << args.front() << ": not NAME=PATH=VARIABLES=COUNT: " << *row << '\n';
      return 2;
    }
    if (std::any_of(programs.begin(), programs.end(), [&](const Program &q) { return q.name == p->name; })) {
      std::cerr << args.front() << ": two rows named " << p->name << '\n';
      return 2;
    }
    if (!count_and_weigh(*p)) {
      std::cerr << args.front() << ": cannot trace " << p->path << " to its exit with status 0\n";
      return 1;
    }
    programs.push_back(*p);
  }
  if (!trace.empty() && !(write_trace_control(trace, "set_event_pid", std::to_string(getpid())) &&
                          write_trace_control(trace, "tracing_on", "1"))) {
    std::cerr << args.front() << ": cannot switch tracing on in " << trace << '\n';
    return 1;
  }
  for (long run = 0; run < runs; ++run) {
    if (!time_rounds(programs, rounds)) {
      std::cerr << args.front() << ": a program did not run and exit 0\n";
      return 1;
    }
  }
  if (!trace.empty() && !write_trace_control(trace, "tracing_on", "0")) {
    std::cerr << args.front() << ": cannot switch tracing off in " << trace << '\n';
    return 1;
  }
  print_table(programs);
  std::cout << '\n';
  print_runs(programs);
  return 0;
}
