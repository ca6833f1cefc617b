// Starting GNU parallel once with a finished plan and waiting for it.
#pragma once

#include <sys/types.h>

#include <functional>

#include "base/environment.h"
#include "base/error.h"
#include "base/process.h"
#include "kestrane/dispatch/dispatch_plan.h"

namespace kestrane {

// Where parallel's standard output and error go: our own unless told.
struct parallelStreams {
  base::stdio out = base::stdio::inherit();
  base::stdio err = base::stdio::inherit();
};

// Runs the plan and returns parallel's exit status (255 after a signal); an
// error when parallel cannot be started or waited for. parallel runs in a
// process group of its own (see interrupt.h), with `env` and what it needs of
// its own in it: the shell for its jobs (PARALLEL_SHELL) and its options
// (PARALLEL). `started` is called with parallel's process id while it runs.
// A plan that reads files gets their paths in `dir`, a private directory,
// appended to its arguments.
base::result<int> runParallel(const parallelPlan& plan, const base::environment& env,
                              const std::string& dir = "",
                              const std::function<void(pid_t)>& started = {},
                              const parallelStreams& streams = {});

}  // namespace kestrane
