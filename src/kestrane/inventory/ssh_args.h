// The extra ssh arguments of an inventory host (ansible_ssh_args,
// ansible_ssh_common_args, ansible_ssh_extra_args) as zembo options. Only the
// words zembo can pass on are understood: "-o K=V" (also "-oK=V" and "K V"),
// "-J HOST" as ProxyJump, "-p N" as the port, "-l USER" as the user, and -C,
// -4 and -6 as Compression and AddressFamily; any other word is an error that
// names it. Each option is checked as
// ssh_option_check.h says: without trusted commands only the listed ones.
//
//   "-o StrictHostKeyChecking=no -J bastion -p 2222"
//     -> options {StrictHostKeyChecking=no, ProxyJump=bastion}, port 2222
#pragma once

#include <string>
#include <string_view>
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

// The words of one source of ssh arguments (a host's variable, a setting of
// Ansible's configuration), translated; an error begins with the source's
// name: `ansible_ssh_common_args: SendEnv is not among ...`.
base::result<sshArgs> sshArgsFromWords(std::string_view source,
                                       const std::vector<std::string>& words, bool trustCommands);

// The same for a text, split as Ansible splits it.
base::result<sshArgs> sshArgsFromText(std::string_view source, std::string_view text,
                                      bool trustCommands);

// more's options after those of all; all keeps its port and user when it has
// them, as ssh keeps the first it is given.
void appendSshArgs(sshArgs& all, const sshArgs& more);

// All three variables of a host, in Ansible's order, split as Ansible splits
// them. The error names the variable: `ansible_ssh_common_args: "-C" is not
// supported`.
base::result<sshArgs> sshArgsOf(const hostVars& vars, bool trustCommands);

}  // namespace kestrane
