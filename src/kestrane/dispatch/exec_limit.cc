// The size check of one exec's argument vector and environment.
#include "kestrane/dispatch/exec_limit.h"

#include <unistd.h>

#include <algorithm>

namespace kestrane {

namespace {

// Room for what the exec gains after the check: PARALLEL_SHELL put into the
// environment, the interpreter of the parallel script and its name.
constexpr size_t kMargin = 4096;

// Linux never grants more than three quarters of its default 8 MiB stack,
// whatever a raised or unlimited stack limit makes sysconf report.
constexpr size_t kKernelCeiling = 6 * 1024 * 1024;

// The bytes an exec takes for these strings: each with its NUL, and its pointer.
size_t execBytes(const std::vector<std::string>& words) {
  size_t bytes = 0;
  for (const auto& w : words) bytes += w.size() + 1 + sizeof(char*);
  return bytes;
}

}  // namespace

bool fitsOneExec(const std::vector<std::string>& argv, const base::environment& env) {
  long reported = sysconf(_SC_ARG_MAX);
  size_t limit = reported > 0 ? std::min(static_cast<size_t>(reported), kKernelCeiling) : 131072;
  size_t needed = execBytes(argv) + execBytes(env.entries()) + kMargin;
  return needed < limit;
}

}  // namespace kestrane
