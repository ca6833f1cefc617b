// The hosts a fleet run refuses before anything runs: those whose variables
// would change who runs the command, where, or how the host is reached in a
// way zembo cannot honour. A refused host is never run some other way.
//
//   web1 {ansible_become: true, ansible_become_method: su}
//     -> refused host "web1": ansible_become_method "su": only sudo is supported
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/inventory/inventory_step.h"
#include "kestrane/inventory/json_value.h"

namespace kestrane {

// Each reason begins with the variable it is about. The variables of
// `fromConfig` came from Ansible's configuration, the operator's own, which
// may name an ssh configuration file.
std::vector<std::string> hostRefusals(const hostVars& vars, bool trustCommands,
                                      const std::map<std::string, std::string>& fromConfig = {});

// One error naming every refused host of the fleet with each reason, in the
// order of `found`, or none.
base::maybeError checkRefusals(const std::vector<inventoryHost>& found, bool trustCommands);

// A host that does not run, and why: its reasons joined with "; ".
struct refusedHost {
  std::string name;
  std::string reason;
};

// Takes the refused hosts out of `found`, which keeps the others in order;
// a host listed twice is named once.
std::vector<refusedHost> takeRefused(std::vector<inventoryHost>& found, bool trustCommands);

// ansible_connection is local (also as ansible.builtin.local): the host is
// this machine, run as the invoking user.
bool connectsLocally(const hostVars& vars);

}  // namespace kestrane
