// Whether an argument vector fits into one exec beside the current
// environment: the kernel counts every string with its terminating NUL and
// one pointer for each, argument and environment entry alike, against a
// limit that sysconf(_SC_ARG_MAX) reports.
//
//   fitsOneExec({"parallel", "--will-cite", ...100000 targets})  -> false
#pragma once

#include <string>
#include <vector>

namespace kestrane {

// True when `argv` (the program's name first) and this process's environment
// stay below the limit with room to spare for what is added before the exec.
bool fitsOneExec(const std::vector<std::string>& argv);

}  // namespace kestrane
