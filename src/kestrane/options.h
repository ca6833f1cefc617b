// kestrane's own options, which stand before every other argument in any
// order among themselves; the first argument that is not one of them ends
// them.
//
//   --summary --jobs 8 -v web ./deploy   -> summary, jobs 8, verbose; rest {web, ./deploy}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/dispatch/host_share.h"

namespace kestrane {

struct fleetOptions {
  bool verbose = false;
  bool version = false;  // -V: the version line, nothing else
  bool help = false;     // -h: the usage text, nothing else
  bool summary = false;
  bool live = false;
  bool progress = false;
  bool trustInventoryCommands = false;  // ssh arguments may run commands here
  bool allOrNothing = false;            // a refused host stops the whole run
  std::string reportPath;               // "-" for standard output
  std::string retryPath;
  std::string workersPath;  // worker machines in parallel's sshlogin format
  int jobs = 0;             // 0: parallel's own default
  // The rollout: canary hosts first, then batches, and a failure limit.
  int canary = 0;  // 0: no canary
  std::optional<hostShare> batch, maxFail;
  bool gather = false;    // each distinct output once after the run
  bool json = false;      // the whole run as one JSON document on standard output
  std::string outputDir;  // DIR/<target>.out and .err
  std::string junitPath;
  std::vector<std::string> rest;

  // True when zembo must say how each run ended (ZEMBO_OUTCOME_FILE).
  bool wantsOutcomes() const {
    return summary || progress || json || !reportPath.empty() || !junitPath.empty();
  }
  // True when the hosts run in more than one parallel run, or may stop early.
  bool rollsOut() const { return canary > 0 || batch || maxFail; }
};

// A usage error (exit status 2) for a missing value, a --jobs or --canary
// value that is not a positive integer, a --batch or --max-fail value that is
// not a count or a share, or options that cannot go together.
base::result<fleetOptions> parseFleetOptions(const std::vector<std::string>& args);

// The long names of kestrane's own options, "--" in front.
std::vector<std::string> ownOptionNames();

}  // namespace kestrane
