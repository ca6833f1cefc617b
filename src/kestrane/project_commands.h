// The project file's before command and value commands (env.cmd), run once
// for a fleet run, here, before the first host starts, instead of once by
// every host's zembo: one build and one value per rollout. The values reach
// every zembo as ZEMBO_VAL_<NAME> of its environment, with the mark that
// tells it not to run the commands itself (see zembo/inputs/project_file.h).
//
//   zembo.yml: {before: sh ./build.sh, env: {cmd: {RELEASE: date +%s}}}
//   -> RELEASE's command, then sh ./build.sh, once; every host gets one RELEASE
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace kestrane {

// What of the project file the fleet run takes over: the directory whose
// project files zembo reads, its before command and its value commands by
// name. Nothing (an empty `dir`) in the command form without --dir, and
// where a host's zembo must still run them itself: under --dry-run,
// --before-only (given or in the file), with a --before of its own, on workers.
struct projectCommands {
  std::string dir;
  std::string before;
  std::map<std::string, std::string> valueCommands;

  bool any() const { return !before.empty() || !valueCommands.empty(); }
};

base::result<projectCommands> fleetProjectCommands(const std::vector<std::string>& zemboFlags,
                                                   const std::vector<std::string>& commandArgs,
                                                   bool onWorkers);

// The value commands in name order (as zembo runs them), then the before
// command in the project's directory; the first failure ends it, with the
// failed command's exit status kept. Returns the values by the name zembo's
// ZEMBO_VAL_ variable takes: "LC_RELEASE" and "RELEASE" both as "RELEASE".
base::result<std::map<std::string, std::string>> runProjectCommands(const projectCommands& cmds,
                                                                    bool verbose);

// Hands the values to every zembo of the run through `env`, the environment
// its jobs start with: ZEMBO_VAL_<NAME> and the mark. A value the caller set
// already as ZEMBO_VAL_<NAME> or ZEMBO_CMD_<NAME> wins over the project's,
// as it does in zembo, and its command is not run (see `unlessGiven`).
void handOverValues(const std::map<std::string, std::string>& values, base::environment& env);

// The value commands without those whose name the caller's environment
// already gives a ZEMBO_VAL_ or ZEMBO_CMD_ variable.
std::map<std::string, std::string> unlessGiven(const std::map<std::string, std::string>& commands);

}  // namespace kestrane
