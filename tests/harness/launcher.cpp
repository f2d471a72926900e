// launcher: how a program of the target is started here, and what each way of starting passes on to it.

#include "harness/launcher.hpp"

#include <sys/resource.h>

#include <array>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "facts.hpp"

namespace child {
namespace {

constexpr std::uint32_t every_limit = ~std::uint32_t{0};
constexpr std::uint32_t limit_of(int resource) { return std::uint32_t{1} << static_cast<unsigned>(resource); }

constexpr std::array ways{
    Way{"a native start", "", "", "", true, every_limit, true, true},
    // qemu-user forwards the program's writes to the kernel as they are, so
    // a file-size limit meets them; every other limit meets qemu's own
    // start first, which needs far more than the program.  Its filter
    // would meet qemu's calls, and it needs its own files in any root.
    // Its -E sets a variable for the program only.
    Way{"qemu-user", "qemu-", "-0", "-E", false, limit_of(RLIMIT_FSIZE), false, false},
};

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

}  // namespace

Launcher::Launcher(std::string_view emulator) : way_(ways.data())
{
  std::istringstream words{std::string(emulator)};
  for (std::string word; words >> word;) {
    words_.push_back(word);
  }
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
  static const Launcher launcher(facts::emulator);
  return launcher;
}

std::optional<std::string> Launcher::refusal(const Setting &setting) const
{
  const std::string name(way_->name);
  if (setting.argv.empty() && !way_->argc_zero) {
    return name + " cannot pass argc 0 on to the program";
  }
  for (const Limit &limit : setting.limits) {
    if ((way_->limits & limit_of(limit.resource)) == 0) {
      return "the " + resource_name(limit.resource) + " limit would fall on " + name +
             ", which needs far more than main";
    }
  }
  if (setting.confined && !way_->filter) {
    return "the filter would fall on the calls of " + name + " as well as on main's";
  }
  if (!setting.root.empty() && !way_->lone_root) {
    return name + " cannot start in a root that holds only main";
  }
  // qemu-user's -E takes a list, split at each comma.
  for (const std::string &variable : setting.env) {
    if (!way_->env_option.empty() && variable.find(',') != std::string::npos) {
      return name + " cannot pass on a variable that holds a comma";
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

}  // namespace child
