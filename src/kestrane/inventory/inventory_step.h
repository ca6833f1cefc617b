// The inventory step of a fleet run: load the inventory, resolve the pattern
// to inventory host names and find each host's variables, with the lines that
// --verbose shows about it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/common/verbose.h"
#include "kestrane/inventory/ansible_config.h"
#include "kestrane/inventory/json_value.h"

namespace kestrane {

struct inventoryHost {
  std::string name;
  std::optional<hostVars> vars;  // none when the inventory knows no variables
  // The variables Ansible's configuration put under the host's own, each
  // with the setting it came from ("ANSIBLE_REMOTE_USER").
  std::map<std::string, std::string> configured;
};

// What the step found, and its lines, which stand also before a failure.
struct hostLookup {
  std::vector<inventoryHost> hosts;
  base::maybeError failure;
  progressLines display;
  ansibleConfig config;  // empty when there is no configuration to read
};

// Hosts in the order Ansible listed them, duplicates kept. It starts with the
// inventory load, which the caller may announce. When there is an Ansible
// configuration to read, it is read at the same time, and its settings stand
// under each host's variables. Failures: a failed load or configuration
// dump, a configuration setting that is refused, and "no inventory match
// for ..." when no host is left.
hostLookup lookupHosts(const std::string& pattern);

}  // namespace kestrane
