// traced: a program started under ptrace, for the bench's tools that single-step one.
#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace bench {

// Starts PATH with ARGV and ENVP, traced and with its standard descriptors
// on /dev/null, and sets OPTIONS on it once it has stopped at its first
// instruction.  Returns its process ID, stopped there, or -1 when it could
// not be started so.
inline pid_t start_traced(const char *path, char *const *argv, char *const *envp, long options)
{
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
      _exit(EXIT_FAILURE);  // an exit, where the parent waits for a stop, fails the start
    }
    for (int fd = 0; fd < 3; ++fd) {
      dup2(null, fd);
    }
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(path, argv, envp);
    _exit(EXIT_FAILURE);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    return -1;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
  return pid;
}

}  // namespace bench
