// Whether an argument vector fits into one exec beside its
// environment: the kernel counts every string with its terminating NUL and
// one pointer for each, argument and environment entry alike, against a
// limit that sysconf(_SC_ARG_MAX) reports.
//
//   fitsOneExec({"parallel", "--will-cite", ...100000 targets})  -> false
#pragma once

#include <string>
#include <vector>

#include "base/environment.h"

namespace kestrane {

// True when `argv` (the program's name first) and the environment it is
// started with stay below the limit with room to spare for what is added
// before the exec.
bool fitsOneExec(const std::vector<std::string>& argv, const base::environment& env);

}  // namespace kestrane
