// A host's target and own zembo options from its inventory variables: the
// Ansible connection variables map to fixed options, and variables whose
// upper-cased names the allow list matches are forwarded with -E (or -C for a
// name ending in "_cmd", which zembo runs locally for the value). The older
// names ansible_ssh_host, ansible_ssh_user, ansible_ssh_port and
// ansible_sudo_pass count where the current ones are absent, and
// ansible_become is true where Ansible takes it so ("yes", "True", 1, ...).
// The become user and flags go to zembo's --sudo-user and --sudo-flag, the
// words of the ssh argument variables to --ssh-option (or the port and user),
// and a host whose ansible_connection is local becomes "localhost", this
// machine, without address, user, port, key or ssh arguments. Hosts that
// hostRefusals refuses never come here.
//
//   web1 {ansible_host: 10.0.0.5, ansible_user: deploy, ansible_port: 2222}
//     -> resolved deploy@10.0.0.5, flags {--port, 2222}
#pragma once

#include <string>
#include <vector>

#include "kestrane/common/verbose.h"
#include "kestrane/inventory/host_info.h"
#include "kestrane/inventory/json_value.h"

namespace kestrane {

// The host and the verbose lines that say where each option came from.
struct derivedHost {
  hostInfo host;
  progressLines display;
};

// `vars` may be null for a host without variables. Variables are examined in
// name order.
derivedHost deriveHost(const std::string& name, const hostVars* vars,
                       const std::vector<std::string>& allowPatterns);

}  // namespace kestrane
