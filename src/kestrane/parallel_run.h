// Starting GNU parallel once with a finished plan and waiting for it.
#pragma once

#include "base/error.h"
#include "kestrane/dispatch_plan.h"

namespace kestrane {

// Runs the plan and returns parallel's exit status (255 after a signal); an
// error when parallel cannot be started or waited for.
base::result<int> runParallel(const parallelPlan& plan);

}  // namespace kestrane
