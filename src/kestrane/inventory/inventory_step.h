// The inventory step of a fleet run: load the inventory, resolve the pattern
// to inventory host names and find each host's variables, with the lines that
// --verbose shows about it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/inventory/json_value.h"
#include "kestrane/verbose.h"

namespace kestrane {

struct inventoryHost {
  std::string name;
  std::optional<hostVars> vars;  // none when the inventory knows no variables
};

// What the step found, and its lines, which stand also before a failure.
struct hostLookup {
  std::vector<inventoryHost> hosts;
  base::maybeError failure;
  progressLines display;
};

// Hosts in the order Ansible listed them, duplicates kept. It starts with the
// inventory load, which the caller may announce. Failures: a failed load, and "no inventory match
// for ..." when no host is left.
hostLookup lookupHosts(const std::string& pattern);

}  // namespace kestrane
