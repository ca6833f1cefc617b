// The inventory step of a fleet run: load the inventory, resolve the pattern
// to inventory host names and find each host's variables, with the progress
// lines of --verbose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/json_value.h"

namespace kestrane {

struct inventoryHost {
  std::string name;
  std::optional<hostVars> vars;  // none when the inventory knows no variables
};

// Hosts in the order Ansible listed them, duplicates kept. Errors: a failed
// inventory load, and "no inventory match for ..." when no host is left.
base::result<std::vector<inventoryHost>> lookupHosts(const std::string& pattern, bool verbose);

}  // namespace kestrane
