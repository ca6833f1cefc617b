#include "zembo/dry_run.h"

namespace zembo {

// Placeholders until dry runs land.
bool commandSupportsDryRun(const std::string&, const std::vector<std::string>&,
                           const std::vector<std::string>&) {
  return false;
}
void printRemoteCommand(const config&, const std::string&) {}
base::maybeError dryRunCommandOnly(const config&) { return {}; }

}  // namespace zembo
