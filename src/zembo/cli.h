// zembo's entry point: the command line turned into a run configuration, the
// run, and its outcome turned into the exit status.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "zembo/inputs/config.h"
#include "zembo/inputs/options.h"

namespace zembo {

// Which of the four forms the positionals make, filled into `host`,
// `localDir`, `command` and `dryRunCommand` (zembo/inputs/config.h). The error is a
// usage error.
base::result<invocation> chooseForm(const options& opts, bool separatorSeen);

// The configuration from the options, the form and the merged project files.
config buildConfig(const options& opts, const invocation& form, const configFile& file);

// The time limits of the command line, else of the project files, else the
// defaults (connect timeout 10 s, no run limit). The command line's values
// were checked by the parser; a project file's bad value is an error here.
base::maybeError setTimeLimits(config& cfg, const options& opts, const configFile& file);

// The whole program; returns the exit status.
int zemboMain(const std::vector<std::string>& args);

}  // namespace zembo
