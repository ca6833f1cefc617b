// The extra ssh arguments of an inventory host (ansible_ssh_args,
// ansible_ssh_common_args, ansible_ssh_extra_args) as zembo options. Only the
// words zembo can pass on are understood: "-o K=V" (also "-oK=V" and "K V"),
// "-J HOST" as ProxyJump, "-p N" as the port and "-l USER" as the user; any
// other word is an error that names it. Options that make ssh run a command
// or load code on this machine are errors unless commands are trusted.
//
//   "-o StrictHostKeyChecking=no -J bastion -p 2222"
//     -> options {StrictHostKeyChecking=no, ProxyJump=bastion}, port 2222
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/inventory/json_value.h"

namespace kestrane {

struct sshArgs {
  std::vector<std::string> options;  // KEY=VALUE, in the order given
  std::string port;                  // from -p; empty when none
  std::string user;                  // from -l; empty when none
};

// The translation of the words of one variable.
base::result<sshArgs> translateSshArgs(const std::vector<std::string>& words, bool trustCommands);

// All three variables of a host, in Ansible's order, split as Ansible splits
// them. The error names the variable: `ansible_ssh_common_args: "-C" is not
// supported`.
base::result<sshArgs> sshArgsOf(const hostVars& vars, bool trustCommands);

}  // namespace kestrane
