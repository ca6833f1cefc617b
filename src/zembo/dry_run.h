// Dry runs: the allow test for commands that may still execute, and the two
// printers of the plan on standard output.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "zembo/config.h"

namespace zembo {

// True when the command equals an exact entry or an RE2 pattern matches anywhere in it.
bool commandSupportsDryRun(const std::string& command, const std::vector<std::string>& exactMatches,
                           const std::vector<std::string>& regexPatterns);

// The plan of directory mode, with the real work directory.
void printRemoteCommand(const config& cfg, const std::string& remoteDir);

// The plan of no-directory mode; never fails.
base::maybeError dryRunCommandOnly(const config& cfg);

}  // namespace zembo
