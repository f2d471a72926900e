// launcher: how a program of the target is started here, and what each way of starting passes on to it.

#include "harness/launcher.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "facts.hpp"

namespace harness {
namespace {

constexpr std::uint32_t every_limit = ~std::uint32_t{0};
constexpr std::uint32_t limit_of(int resource) { return std::uint32_t{1} << static_cast<unsigned>(resource); }

// The most characters that CreateProcess takes as the whole command line,
// one string.
constexpr std::size_t windows_command_line = 32767;

// A program started as it is: everything that a row sets falls on it alone.
constexpr Way native()
{
  Way way;
  way.name = "a native start";
  way.argc_zero = true;
  way.limits = every_limit;
  way.confines = true;
  way.lone_root = true;
  return way;
}

// qemu-user forwards the program's writes to the kernel as they are, so a
// file-size limit meets them; every other limit meets qemu's own start
// first, which needs far more than the program.  Its filter would meet
// qemu's calls, and it needs its own files in any root.  Its -E sets a
// variable for the program only.
constexpr Way qemu_user()
{
  Way way;
  way.name = "qemu-user";
  way.program = "qemu-";
  way.argv0_option = "-0";
  way.env_option = "-E";
  way.limits = limit_of(RLIMIT_FSIZE);
  return way;
}

// wine joins the arguments into a Windows command line and names the
// program itself in argv[0].  It starts a server process and loads
// Windows' own DLLs before the program, and all of it from the prefix and
// its own files, so no limit, filter or root would fall on the program
// alone: the program's writes go through wine's server and its own, too.
// Its server and the prefix's services stay on after the program, with
// its standard error.
constexpr Way wine()
{
  Way way;
  way.name = "wine";
  way.program = "wine";
  way.command_line = windows_command_line;
  way.lingers = true;
  return way;
}

// The native way first, which an empty emulator names.
constexpr std::array ways{native(), qemu_user(), wine()};

// A program's path, as Windows names it, is most often below MAX_PATH;
// wine puts it first on the command line, quoted.
constexpr std::size_t program_path_room = 260 + 3;

std::string file_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The resource as a refusal names it.
std::string resource_name(int resource)
{
  switch (resource) {
    case RLIMIT_AS:
      return "address space";
    case RLIMIT_CPU:
      return "processor time";
    case RLIMIT_FSIZE:
      return "file size";
    case RLIMIT_NOFILE:
      return "descriptor";
    case RLIMIT_STACK:
      return "stack";
    default:
      return "resource " + std::to_string(resource);
  }
}

// The words of TEXT, as the facts write a list: one after another, a space between.
std::vector<std::string> words_of(std::string_view text)
{
  std::istringstream stream{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  return words;
}

}  // namespace

Launcher::Launcher(std::string_view emulator, std::string_view environment)
    : way_(ways.data()), words_(words_of(emulator)), environment_(words_of(environment))
{
  if (words_.empty()) {
    return;
  }
  const std::string program = file_name(words_.front());
  for (const Way &way : ways) {
    if (!way.program.empty() && program.rfind(way.program, 0) == 0) {
      way_ = &way;
      return;
    }
  }
  throw std::invalid_argument("no way of starting a program is known for the emulator " + program);
}

const Launcher &Launcher::target()
{
  static const Launcher launcher(facts::emulator, facts::emulator_environment);
  return launcher;
}

std::optional<std::string> Launcher::refusal(const Setting &setting) const
{
  const std::string name(way_->name);
  if (setting.argv.empty() && !way_->argc_zero) {
    return name + " cannot pass argc 0 on to the program";
  }
  if (!words_.empty() && way_->argv0_option.empty() && !setting.argv.empty() &&
      setting.argv.front() != Setting{}.argv.front()) {
    return name + " cannot set the program's argv[0], which names the program itself";
  }
  if (way_->command_line != 0) {
    // Each argument takes a space before it, and quotes around it when it
    // is empty or holds a space; the rows' arguments need no other escape.
    std::size_t length = program_path_room + 1;
    for (auto argument = std::next(setting.argv.begin()); argument != setting.argv.end(); ++argument) {
      length += argument->size() + 3;
    }
    if (length > way_->command_line) {
      return "the command line that " + name + " makes holds at most " + std::to_string(way_->command_line) +
             " characters, and these arguments need " + std::to_string(length);
    }
  }
  for (const Limit &limit : setting.limits) {
    if ((way_->limits & limit_of(limit.resource)) == 0) {
      return "the " + resource_name(limit.resource) + " limit would fall on " + name +
             ", which needs far more than main";
    }
  }
  if (setting.confined && !way_->confines) {
    return "the filter would fall on the calls of " + name + " as well as on main's";
  }
  if (!setting.root.empty() && !way_->lone_root) {
    return name + " cannot start in a root that holds only main";
  }
  // qemu-user's -E takes a list, split at each comma, and sets each name
  // once: of a variable given twice, only the last reaches the program.
  for (auto variable = setting.env.begin(); variable != setting.env.end(); ++variable) {
    if (way_->env_option.empty()) {
      break;
    }
    if (variable->find(',') != std::string::npos) {
      return name + " cannot pass on a variable that holds a comma";
    }
    const auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    if (std::any_of(std::next(variable), setting.env.end(),
                    [&](const std::string &later) { return name_of(later) == name_of(*variable); })) {
      return name + " passes on only the last of a variable given twice, " + name_of(*variable);
    }
  }
  return std::nullopt;
}

std::pair<std::string, Setting> Launcher::command(const std::string &path, const Setting &setting) const
{
  if (words_.empty()) {
    return {path, setting};
  }
  Setting through = setting;
  through.starter_lingers = way_->lingers;
  if (!environment_.empty()) {
    // The emulator's own variables replace any of the same name that the
    // row adds.
    std::vector<std::string> env = setting.env;
    for (const std::string &assignment : environment_) {
      const std::string name = assignment.substr(0, assignment.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(),
                               [&](const std::string &entry) { return entry.rfind(name, 0) == 0; }),
                env.end());
      env.push_back(assignment);
    }
    through.env = env;
  }
  through.argv = words_;
  if (!way_->env_option.empty()) {
    through.env.clear();
    for (const std::string &variable : setting.env) {
      through.argv.emplace_back(way_->env_option);
      through.argv.push_back(variable);
    }
  }
  if (!way_->argv0_option.empty() && !setting.argv.empty()) {
    through.argv.emplace_back(way_->argv0_option);
    through.argv.push_back(setting.argv.front());
  }
  through.argv.push_back(path);
  if (!setting.argv.empty()) {
    through.argv.insert(through.argv.end(), std::next(setting.argv.begin()), setting.argv.end());
  }
  return {words_.front(), through};
}

Outcome run_target(const std::string &path, const Setting &setting)
{
  const Launcher &launcher = Launcher::target();
  if (const std::optional<std::string> why = launcher.refusal(setting)) {
    throw std::invalid_argument(*why);
  }
  const auto [program, through] = launcher.command(path, setting);
  return run(program, through);
}

}  // namespace harness
