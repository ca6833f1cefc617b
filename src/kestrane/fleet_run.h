// The dispatch of a fleet run with what its options ask for around it: the
// outcome file that zembo writes into, the live files, the status line, and
// afterwards the summary table and the report.
#pragma once

#include <string>
#include <vector>

#include "kestrane/dispatch_plan.h"
#include "kestrane/fleet_options.h"
#include "kestrane/host_info.h"

namespace kestrane {

// Runs parallel for the hosts (none: nothing runs, status 0) and returns the
// exit status: parallel's, or 1 when it could not run or the report could
// not be written after a run that succeeded. Prints its own errors.
int dispatchFleet(const std::vector<hostInfo>& hosts, const parallelPlan& plan,
                  const fleetOptions& opts, const std::string& pattern,
                  const std::vector<std::string>& command);

}  // namespace kestrane
