// The plan of the zembo runs through GNU parallel, started once.
//
// Shared-command form, when no target has options of its own:
//   parallel --will-cite --tag zembo FLAGS... {} COMMAND... ::: TARGET...
// or, when the targets would not fit on one command line, the same with
// ":::: -" and the targets on parallel's standard input, one a line.
// Per-host form otherwise, one shell line per target on parallel's standard input:
//   { echo '=== web1 ==='; zembo FLAGS... --port 22 web1 ./deploy/install; }
//
// Every word reaches zembo exactly as given: words are quoted for bash (see
// bash_word.h) and parallel is told to run its jobs with bash. A become
// password never appears on a command line; the lines take it from the
// environment.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestrane/host_info.h"
#include "kestrane/progress.h"

namespace kestrane {

// The targets left after duplicates, and a "Skipping duplicate" line for each
// record dropped.
struct uniqueHosts {
  std::vector<hostInfo> hosts;
  progressLines display;
};

// Drops every record whose target an earlier record has, keeping the order.
uniqueHosts dropDuplicates(const std::vector<hostInfo>& hosts);

// What parallel is started with: its arguments, the lines for its standard
// input (none when empty), the variables to put in its environment, and the
// same plan as the verbose display shows it, passwords hidden.
struct parallelPlan {
  std::vector<std::string> args;
  bool perHost = false;
  std::string input;
  std::vector<std::pair<std::string, std::string>> env;
  progressLines display;
};

parallelPlan planDispatch(const std::vector<hostInfo>& hosts,
                          const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs);

}  // namespace kestrane
