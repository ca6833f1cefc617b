// The settings of Ansible's configuration that stand below a host's own
// variables, put under them, and the names they go by in messages: a reason
// about a variable the configuration supplied names the setting instead.
//
//   config {ansible_user: deploy from "ANSIBLE_REMOTE_USER"}, host {ansible_port: 2222}
//     -> host {ansible_port: 2222, ansible_user: deploy}, configured {ansible_user}
#pragma once

#include <string>

#include "kestrane/common/verbose.h"
#include "kestrane/inventory/ansible_config.h"
#include "kestrane/inventory/inventory_step.h"

namespace kestrane {

// Each variable of the configuration that the host does not set itself.
void applyConfigDefaults(const ansibleConfig& config, inventoryHost& host);

// What --verbose says of the configuration: each setting and where it came from.
progressLines configDisplay(const ansibleConfig& config);

// The reason with the variable it begins with named by its setting, when the
// configuration supplied it for this host.
std::string nameSettingSource(const inventoryHost& host, const std::string& reason);

}  // namespace kestrane
