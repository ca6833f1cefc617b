// A short step with a bound of its own, for the cleanups of a stopped run:
// a command whose streams are neither fed nor captured, ended with SIGKILL
// when it is still running after its limit.
//
//   bool timedOut;
//   auto status = base::runWithin(cmd, std::chrono::seconds(5), &timedOut);
#pragma once

#include <chrono>

#include "base/error.h"
#include "base/exit_status.h"

namespace base {

struct command;

// Runs cmd and waits for it; `timedOut` says whether it was killed at `limit`.
result<exitStatus> runWithin(const command& cmd, std::chrono::milliseconds limit, bool* timedOut);

}  // namespace base
