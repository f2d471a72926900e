// filter: the seccomp filter under which a confined run starts its program.

#pragma once

#include <linux/filter.h>

#include <vector>

namespace confine {

// A seccomp filter that lets a correct static build start and end and
// kills the process (the wait status shows SIGSYS) on anything else:
// opening, probing or statting a path, reading or writing a descriptor,
// sleeping or waiting, starting a thread or a process, opening a socket.
// What it allows is the target's allowlist, chosen by the build.
std::vector<sock_filter> filter();

}  // namespace confine
