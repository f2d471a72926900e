// watch: what a run leaves outside its own descriptors: in the kernel, in its parent, in the log.

#include "harness/watch.hpp"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "facts.hpp"
#include "harness/launcher.hpp"

#if FACTS_VALGRIND_HEADER
#include <valgrind/valgrind.h>
#endif

namespace harness {
namespace {

// ---- The keeper's side: async-signal-safe calls only ----

// Where the keeper writes its records, each a NUL-terminated name, a
// 32-bit length and that many bytes, in the bytes below LIMIT; those from
// LIMIT on are its scratch space for what it reads before it records it.
struct Space {
  std::vector<char> *bytes = nullptr;
  std::size_t limit = 0;
  std::size_t used = 0;
  bool full = false;
};

constexpr std::size_t scratch_size = std::size_t{64} * 1024;

// The scratch space from its byte AT on.
char *scratch(Space &space, std::size_t at = 0) { return &(*space.bytes)[space.limit + at]; }

void put(Space &space, const void *bytes, std::size_t length)
{
  if (space.full || space.limit - space.used < length) {
    space.full = true;
    return;
  }
  if (length != 0) {
    std::memcpy(&(*space.bytes)[space.used], bytes, length);
  }
  space.used += length;
}

void put_name(Space &space, char phase, const char *name)
{
  put(space, &phase, 1);
  put(space, name, std::strlen(name) + 1);
}

void record(Space &space, char phase, const char *name, const void *bytes, std::size_t length)
{
  put_name(space, phase, name);
  const auto size = static_cast<std::uint32_t>(length);
  put(space, &size, sizeof size);
  put(space, bytes, length);
}

// The whole of the file at PATH, as much as the scratch space holds, or no
// record when it does not exist (a kernel without IPv6 has no snmp6).
void record_file(Space &space, char phase, const char *path)
{
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  std::size_t size = 0;
  for (ssize_t got = 1; got > 0 && size < scratch_size;) {
    got = ::read(fd, scratch(space, size), scratch_size - size);
    size += got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  ::close(fd);
  record(space, phase, path, scratch(space), size);
}

// The keys that a keyring holds, as their serial numbers.
void record_keyring(Space &space, char phase, const char *name, long keyring)
{
  const long got = syscall(SYS_keyctl, KEYCTL_READ, keyring, scratch(space), scratch_size);
  record(space, phase, name, scratch(space),
         got < 0 ? 0 : std::min(static_cast<std::size_t>(got), scratch_size));
}

// The queues of the room's own POSIX IPC namespace, by name: its mqueue
// file system, mounted over /dev in the room's own mount namespace and
// taken away again, so that the program never meets the mount.  The
// directory's entries are read into the upper half of the scratch space,
// and their names gathered in the lower.
void record_queues(Space &space, char phase)
{
  constexpr const char *point = "/dev";
  constexpr std::size_t half = scratch_size / 2;
  std::size_t size = 0;
  if (::mount("mqueue", point, "mqueue", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
    const int dir = ::open(point, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (long got = 1; dir >= 0 && got > 0;) {
      got = syscall(SYS_getdents64, dir, scratch(space, half), half);
      for (std::size_t at = half; at < half + static_cast<std::size_t>(std::max(got, 0L));) {
        std::uint16_t length = 0;
        std::memcpy(&length, scratch(space, at + offsetof(dirent64, d_reclen)), sizeof length);
        const char *name = scratch(space, at + offsetof(dirent64, d_name));
        const std::size_t name_size = std::strlen(name) + 1;
        if (*name != '.' && size + name_size <= half) {
          std::memcpy(scratch(space, size), name, name_size);
          size += name_size;
        }
        at += length;
      }
    }
    if (dir >= 0) {
      ::close(dir);
    }
    ::umount2(point, MNT_DETACH);
  }
  record(space, phase, "queues", scratch(space), size);
}

// Everything that the program could leave in the room, or do to its
// parent, as it stands.
void snapshot(Space &space, char phase)
{
  for (const char *path : {"/proc/sysvipc/msg", "/proc/sysvipc/sem", "/proc/sysvipc/shm", "/proc/net/snmp",
                           "/proc/net/netstat", "/proc/net/snmp6"}) {
    record_file(space, phase, path);
  }
  record_queues(space, phase);
  record_keyring(space, phase, "the session keyring", KEY_SPEC_SESSION_KEYRING);
  record_keyring(space, phase, "the user keyring", KEY_SPEC_USER_KEYRING);
  record_keyring(space, phase, "the user session keyring", KEY_SPEC_USER_SESSION_KEYRING);
  // Linked into the session keyring, where make_room() has linked it
  // already; a kernel without persistent keyrings has none to look at.
  if (const long persistent = syscall(SYS_keyctl, KEYCTL_GET_PERSISTENT, -1, KEY_SPEC_SESSION_KEYRING);
      persistent > 0) {
    record_keyring(space, phase, "the persistent keyring", persistent);
  }
  std::array<rlimit, RLIM_NLIMITS> limits{};
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    getrlimit(resource, &limits.at(static_cast<std::size_t>(resource)));
  }
  record(space, phase, "limits", limits.data(), sizeof limits);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  record(space, phase, "pending", &pending, sizeof pending);
}

bool write_text(const char *path, const char *text, std::size_t length)
{
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool wrote = ::write(fd, text, length) == static_cast<ssize_t>(length);
  ::close(fd);
  return wrote;
}

// "ID ID 1": ID mapped to itself, the one mapping that a process may
// write for itself, written out in the scratch space.
bool map_to_itself(Space &space, const char *path, unsigned long id)
{
  constexpr unsigned long base = 10;
  std::size_t length = 0;
  for (int half = 0; half < 2; ++half) {
    const std::size_t first = length;
    for (unsigned long rest = id; rest != 0 || length == first; rest /= base) {
      *scratch(space, length++) = static_cast<char>('0' + rest % base);
    }
    std::reverse(scratch(space, first), scratch(space, length));
    *scratch(space, length++) = ' ';
  }
  *scratch(space, length++) = '1';
  *scratch(space, length++) = '\n';
  return write_text(path, scratch(space), length);
}

// The namespaces and the keyring; false, with errno set, on failure.
bool make_room(Space &space)
{
  const uid_t user = geteuid();
  const gid_t group = getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return false;
  }
  constexpr std::string_view deny = "deny";
  if (!write_text("/proc/self/setgroups", deny.data(), deny.size()) ||
      !map_to_itself(space, "/proc/self/uid_map", user) ||
      !map_to_itself(space, "/proc/self/gid_map", group)) {
    return false;
  }
  if (::mount("none", "/", "", MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    return false;
  }
  ifreq loopback{};
  constexpr std::string_view name = "lo";
  std::memcpy(&loopback.ifr_name[0], name.data(), name.size());
  bool up = ::ioctl(sock, SIOCGIFFLAGS, &loopback) == 0;
  if (up) {
    loopback.ifr_flags = static_cast<short>(static_cast<unsigned short>(loopback.ifr_flags) | IFF_UP);
    up = ::ioctl(sock, SIOCSIFFLAGS, &loopback) == 0;
  }
  ::close(sock);
  if (!up || syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) {
    return false;
  }
  // The user's persistent keyring, which outlives every process of the
  // user's, is linked before anything is noted, so that the link is not
  // taken for the program's.
  syscall(SYS_keyctl, KEYCTL_GET_PERSISTENT, -1, KEY_SPEC_SESSION_KEYRING);
  return true;
}

[[noreturn]] void failed(int failure)
{
  const int error = errno;
  const ssize_t reported = ::write(failure, &error, sizeof error);
  static_cast<void>(reported);
  constexpr int keeper_failed = 127;
  _exit(keeper_failed);
}

// ---- The parent's side ----

using Records = std::map<std::string, std::string>;

Records parse(const std::string &bytes)
{
  Records records;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t name_end = bytes.find('\0', at);
    std::uint32_t size = 0;
    if (name_end == std::string::npos || bytes.size() - name_end - 1 < sizeof size) {
      errno = EPROTO;
      fail("the room's report");
    }
    std::memcpy(&size, &bytes[name_end + 1], sizeof size);
    const std::size_t data = name_end + 1 + sizeof size;
    if (bytes.size() - data < size) {
      errno = EPROTO;
      fail("the room's report");
    }
    records[bytes.substr(at, name_end - at)] = bytes.substr(data, size);
    at = data + size;
  }
  return records;
}

// What NAME was before the program ran and after, when both were noted.
struct Noted {
  const std::string *before = nullptr;
  const std::string *after = nullptr;

  [[nodiscard]] bool changed() const { return before != nullptr && after != nullptr && *before != *after; }
};

Noted noted(const Records &records, const std::string &name)
{
  const auto before = records.find("b" + name);
  const auto after = records.find("a" + name);
  if (before == records.end() || after == records.end()) {
    return {};
  }
  return {&before->second, &after->second};
}

// The lines of TEXT after its first, a header.
std::string after_header(const std::string &text)
{
  const std::size_t header = text.find('\n');
  return header == std::string::npos ? std::string{} : text.substr(header + 1);
}

std::vector<std::vector<std::string>> words_of_lines(const std::string &text)
{
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string word; words >> word;) {
      lines.back().push_back(word);
    }
  }
  return lines;
}

// The counters of a /proc/net file, by name: pairs of lines, names then
// values under one prefix (snmp, netstat), or a name and a value a line (snmp6).
std::map<std::string, std::string> counters(const std::string &text)
{
  const std::vector<std::vector<std::string>> lines = words_of_lines(text);
  std::map<std::string, std::string> named;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> &line = lines[i];
    if (line.size() == 2 && line.front().back() != ':') {
      named[line[0]] = line[1];
    } else if (i + 1 < lines.size() && !line.empty() && lines[i + 1].size() == line.size()) {
      for (std::size_t word = 1; word < line.size(); ++word) {
        named[line.front() + " " + line[word]] = lines[i + 1][word];
      }
      ++i;
    }
  }
  return named;
}

constexpr std::array<const char *, RLIM_NLIMITS> resource_names{
    "processor time", "file size",      "data",          "stack",         "core file",
    "resident set",   "process",        "open file",     "locked memory", "address space",
    "file lock",      "pending signal", "message queue", "nice",          "real-time priority",
    "real-time"};

std::string limit_text(const rlimit &limit)
{
  const auto one = [](rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
  };
  return one(limit.rlim_cur) + "/" + one(limit.rlim_max);
}

using Limits = std::array<rlimit, RLIM_NLIMITS>;

// Each limit of WAS that differs in IS, said for WHOSE limits.
void compare_limits(const Limits &was, const Limits &is, const std::string &whose, Outcome &outcome)
{
  for (std::size_t resource = 0; resource < was.size(); ++resource) {
    const rlimit &before = was.at(resource);
    const rlimit &after = is.at(resource);
    if (before.rlim_cur != after.rlim_cur || before.rlim_max != after.rlim_max) {
      std::string finding = "the program changed the ";
      finding += resource_names.at(resource);
      finding += " limit of " + whose + " from " + limit_text(before) + " to " + limit_text(after);
      outcome.left_behind.push_back(finding);
    }
  }
}

// What the room's IPC namespace and keyrings hold that they did not.
void compare_kept(const Records &records, Outcome &outcome)
{
  for (const char *path : {"/proc/sysvipc/msg", "/proc/sysvipc/sem", "/proc/sysvipc/shm"}) {
    if (const Noted ipc = noted(records, path); ipc.changed()) {
      outcome.left_behind.push_back(
          std::string("the program left System V IPC objects, which outlive it, in ") + path + ": " +
          testing::PrintToString(after_header(*ipc.after)));
    }
  }
  if (const Noted queues = noted(records, "queues"); queues.changed()) {
    std::string names = *queues.after;
    std::replace(names.begin(), names.end(), '\0', ' ');
    outcome.left_behind.push_back("the program left POSIX message queues, which outlive it: " + names);
  }
  for (const char *keyring :
       {"the session keyring", "the user keyring", "the user session keyring", "the persistent keyring"}) {
    if (noted(records, keyring).changed()) {
      outcome.left_behind.push_back(std::string("the program changed the keys of ") + keyring +
                                    ", which outlives it");
    }
  }
}

// Each counter of the room's network that moved.
void compare_network(const Records &records, Outcome &outcome)
{
  for (const char *path : {"/proc/net/snmp", "/proc/net/netstat", "/proc/net/snmp6"}) {
    const Noted net = noted(records, path);
    if (!net.changed()) {
      continue;
    }
    std::string finding = "the program reached the network: its namespace's ";
    finding += path;
    finding += " counters moved:";
    const std::map<std::string, std::string> before = counters(*net.before);
    for (const auto &[name, value] : counters(*net.after)) {
      const auto old = before.find(name);
      if (old == before.end() || old->second != value) {
        finding += " " + name;
        finding += " " + (old == before.end() ? std::string("none") : old->second);
        finding += " -> " + value + ";";
      }
    }
    outcome.left_behind.push_back(finding);
  }
}

// What the program did to its parent, the keeper: its limits, the signals
// sent to it, and a stop that the program met.
void compare_parent(const Records &records, Outcome &outcome)
{
  if (const Noted limits = noted(records, "limits"); limits.before != nullptr &&
                                                     limits.before->size() == sizeof(Limits) &&
                                                     limits.after->size() == sizeof(Limits)) {
    Limits before{};
    Limits after{};
    std::memcpy(before.data(), limits.before->data(), sizeof before);
    std::memcpy(after.data(), limits.after->data(), sizeof after);
    compare_limits(before, after, "its parent", outcome);
  }
  if (const Noted pending = noted(records, "pending");
      pending.after != nullptr && pending.after->size() == sizeof(sigset_t)) {
    sigset_t signals;
    std::memcpy(&signals, pending.after->data(), sizeof signals);
    // The program's own end sends its parent SIGCHLD.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGCHLD && sigismember(&signals, sig) == 1) {
        outcome.left_behind.push_back("the program sent its parent signal " + std::to_string(sig) + " (" +
                                      strsignal(sig) + ")");
      }
    }
  }
  if (const auto stopped = records.find("astopped");
      stopped != records.end() && stopped->second.size() == sizeof(int)) {
    int sig = 0;
    std::memcpy(&sig, stopped->second.data(), sizeof sig);
    outcome.left_behind.push_back("the program was stopped by signal " + std::to_string(sig) + " (" +
                                  strsignal(sig) + "), as a background job that touches its terminal is");
  }
}

}  // namespace

std::optional<std::string> room_refusal()
{
  const Way &way = Launcher::target().way();
  if (!way.program.empty()) {
    return "the room and its watch would hold " + std::string(way.name) +
           " as well as the program, and count its own calls as the program's";
  }
#if FACTS_VALGRIND_HEADER
  if (RUNNING_ON_VALGRIND != 0) {
    return "valgrind follows the suite into the keeper and the program, and its own calls and output in the "
           "room would be counted as the program's";
  }
#endif
  static const std::optional<std::string> refusal = []() -> std::optional<std::string> {
    std::vector<char> space(scratch_size);
    Pipe report = pipe_or_fail();
    const pid_t pid = fork();
    if (pid < 0) {
      fail("fork");
    }
    if (pid == 0) {
      Space probe{&space, 0};
      if (!make_room(probe)) {
        failed(report.write.get());
      }
      _exit(0);
    }
    report.write.close();
    int error = 0;
    ssize_t got = 0;
    do {
      got = ::read(report.read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got > 0) {
      return "this runner cannot give the program a room of its own (a user, IPC, network and mount "
             "namespace): " +
             std::string(std::strerror(error));
    }
    return std::nullopt;
  }();
  return refusal;
}

std::size_t room_space() { return room_report_size + scratch_size; }

void keep(const Setting &setting, int terminal, const std::function<void()> &become, std::vector<char> &space,
          int report, int failure)
{
  Space notes{&space, space.size() - scratch_size};
  if (!make_room(notes)) {
    failed(failure);
  }
  // The keeper's group is the program's, which the harness watches; on a
  // terminal it leads the session, whose foreground the program is unless
  // it starts as a background job.
  if (setting.terminal ? setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0 : setpgid(0, 0) != 0) {
    failed(failure);
  }
  sigset_t every;
  sigfillset(&every);
  sigprocmask(SIG_BLOCK, &every, nullptr);
  snapshot(notes, 'b');
  const pid_t pid = fork();
  if (pid < 0) {
    failed(failure);
  }
  if (pid == 0) {
    become();
  }
  ::close(failure);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) {
        continue;
      }
      failed(report);  // the keeper's own failure then stands in for the program's status
    }
    if (!WIFSTOPPED(status)) {
      break;
    }
    const int sig = WSTOPSIG(status);
    record(notes, 'a', "stopped", &sig, sizeof sig);
    kill(pid, SIGKILL);
  }
  snapshot(notes, 'a');
  if (!notes.full) {
    record(notes, 'a', "status", &status, sizeof status);
  }
  for (std::size_t at = 0; at < notes.used;) {
    const ssize_t wrote = ::write(report, &space[at], notes.used - at);
    if (wrote <= 0) {
      break;
    }
    at += static_cast<std::size_t>(wrote);
  }
  _exit(0);
}

void read_room(int report, Outcome &outcome)
{
  std::string bytes;
  std::array<char, BUFSIZ> chunk{};
  for (;;) {
    const ssize_t got = ::read(report, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail("reading the room's report");
    }
    if (got == 0) {
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0) {
    return;  // the keeper was killed: at the time limit, or by the program
  }
  const Records records = parse(bytes);
  const auto status = records.find("astatus");
  if (status == records.end() || status->second.size() != sizeof outcome.status) {
    errno = ENOBUFS;
    fail("the room's report");
  }
  std::memcpy(&outcome.status, status->second.data(), sizeof outcome.status);
  compare_kept(records, outcome);
  compare_network(records, outcome);
  compare_parent(records, outcome);
}

Watch::Watch()
{
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    if (getrlimit(resource, &limits_.at(static_cast<std::size_t>(resource))) != 0) {
      fail("getrlimit");
    }
  }
  log_ = Fd(::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (log_.get() >= 0 && lseek(log_.get(), 0, SEEK_END) < 0) {
    fail("lseek /dev/kmsg");
  }
}

void Watch::compare(Outcome &outcome)
{
  Limits now{};
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    if (getrlimit(resource, &now.at(static_cast<std::size_t>(resource))) != 0) {
      fail("getrlimit");
    }
  }
  compare_limits(limits_, now, "the process that started it", outcome);
  // Each read takes one record, "priority,sequence,time,flags;text".  The
  // kernel's own have facility 0; any other was written to /dev/kmsg by a
  // process, which in this window is the program unless something else on
  // the machine writes there as well.
  constexpr std::size_t longest_record = 8192;
  std::vector<char> line(longest_record);
  for (int fd = log_.get(); fd >= 0;) {
    const ssize_t got = ::read(fd, line.data(), line.size());
    if (got < 0 && errno == EPIPE) {
      continue;  // records overwritten before they were read
    }
    if (got <= 0) {
      break;
    }
    const std::string text(line.data(), static_cast<std::size_t>(got));
    constexpr unsigned facility_shift = 3;
    if ((std::stoul(text) >> facility_shift) != 0) {
      outcome.left_behind.push_back("the kernel's log gained a line from a process while the program ran: " +
                                    testing::PrintToString(text.substr(text.find(';') + 1)));
    }
  }
  log_.close();
}

}  // namespace harness
