// Dry runs: the allow test for commands that may still execute, and the two
// printers of the plan on standard output.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "zembo/remote/host_command.h"
#include "zembo/remote/target.h"

namespace zembo {

// True when the command equals an exact entry or an RE2 pattern matches anywhere in it.
bool commandSupportsDryRun(const std::string& command, const std::vector<std::string>& exactMatches,
                           const std::vector<std::string>& regexPatterns);

// The plan of directory mode, with the real work directory.
void printRemoteCommand(const target& tgt, const hostCommand& hc);

// The plan of no-directory mode, its paths shown as given; never fails.
base::maybeError dryRunCommandOnly(const target& tgt, const hostCommand& hc);

}  // namespace zembo
