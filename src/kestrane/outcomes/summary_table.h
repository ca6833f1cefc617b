// The table --summary writes on standard error after a fleet run: one row per
// host that did not succeed, in inventory order, then "N of M hosts succeeded".
//
//   db1    command-failed  3    1.2  E: disk full
//   web3   unreachable     255  0.1  ssh: connect to host web3 port 22: Connection refused
//   1 of 3 hosts succeeded
#pragma once

#include <string>
#include <vector>

#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// Plain text unless `colour`, which shows the outcomes in red and the count
// line in bold.
std::string summaryTable(const std::vector<hostOutcome>& hosts, bool colour);

}  // namespace kestrane
