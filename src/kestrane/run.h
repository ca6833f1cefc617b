// The dispatch of a fleet run with what its options ask for around it: the
// outcome file that zembo writes into, the live files, what goes to the
// workers, the status line, and afterwards the summary table and the report.
#pragma once

#include <string>
#include <vector>

#include "base/environment.h"
#include "kestrane/dispatch/fleet_runner.h"
#include "kestrane/inventory/host_info.h"
#include "kestrane/options.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// What a fleet run is given: the hosts, the words for zembo, the options,
// the refused hosts and `env`, the environment its jobs start with.
struct fleetRequest {
  const std::vector<hostInfo>& hosts;
  const std::vector<std::string>& zemboFlags;
  const std::vector<std::string>& commandArgs;
  const fleetOptions& opts;
  const std::string& pattern;
  const std::vector<hostOutcome>& refused;
  const base::environment& env;
};

// Plans and runs parallel for the hosts (none: nothing runs, status 0),
// showing the plan under --verbose, and returns the exit status: parallel's,
// or 1 when it could not run or the report could not be written after a run
// that succeeded. Prints its own errors. The refused hosts, which do not
// run, stand after the others in the report, the summary and JUnit, and each
// counts in the status as a failed host does. The jobs run here, or on the
// workers of --workers.
int dispatchFleet(const fleetRequest& request);

// The same with the jobs run by `runner`.
int dispatchFleet(const fleetRequest& request, fleetRunner& runner);

}  // namespace kestrane
