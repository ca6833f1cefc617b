// kestrane's own options, which stand before every other argument in any
// order among themselves; the first argument that is not one of them ends
// them.
//
//   --summary --jobs 8 -v web ./deploy   -> summary, jobs 8, verbose; rest {web, ./deploy}
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

struct fleetOptions {
  bool verbose = false;
  bool version = false;  // -V: the version line, nothing else
  bool help = false;     // -h: the usage text, nothing else
  bool summary = false;
  bool live = false;
  bool progress = false;
  bool trustInventoryCommands = false;  // ssh arguments may run commands here
  std::string reportPath;               // "-" for standard output
  std::string retryPath;
  std::string workersPath;  // worker machines in parallel's sshlogin format
  int jobs = 0;             // 0: parallel's own default
  std::vector<std::string> rest;

  // True when zembo must say how each run ended (ZEMBO_OUTCOME_FILE).
  bool wantsOutcomes() const { return summary || progress || !reportPath.empty(); }
};

// A usage error (exit status 2) for a missing value or a --jobs value that is
// not a positive integer.
base::result<fleetOptions> parseFleetOptions(const std::vector<std::string>& args);

}  // namespace kestrane
