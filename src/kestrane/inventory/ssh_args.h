// The extra ssh arguments of an inventory host (ansible_ssh_args,
// ansible_ssh_common_args, ansible_ssh_extra_args) as zembo options. Only the
// words zembo can pass on are understood: "-o K=V" (also "-oK=V" and "K V"),
// "-J HOST" as ProxyJump, "-p N" as the port, "-l USER" as the user, -C,
// -4 and -6 as Compression and AddressFamily, and "-F FILE" as the ssh
// configuration file where one may be named; any other word is an error that
// names it. Each option is checked as
// ssh_option_check.h says: without trusted commands only the listed ones.
// An ssh configuration file can run commands here (ProxyCommand, Match exec),
// so only the operator's own Ansible configuration names one, or an inventory
// under trusted commands; ssh reads the last -F it is given.
//
//   "-o StrictHostKeyChecking=no -J bastion -p 2222"
//     -> options {StrictHostKeyChecking=no, ProxyJump=bastion}, port 2222
#pragma once

#include <map>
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
  std::string configFile;            // from the last -F; empty when none
};

// Who may name an ssh configuration file with -F: the operator's own Ansible
// configuration, or an inventory under trusted commands.
enum class configFileUse { refused, allowed };

// The translation of the words of one variable.
base::result<sshArgs> translateSshArgs(const std::vector<std::string>& words, bool trustCommands,
                                       configFileUse file = configFileUse::refused);

// The words of one source of ssh arguments (a host's variable, a setting of
// Ansible's configuration), translated; an error begins with the source's
// name: `ansible_ssh_common_args: SendEnv is not among ...`.
base::result<sshArgs> sshArgsFromWords(std::string_view source,
                                       const std::vector<std::string>& words, bool trustCommands,
                                       configFileUse file = configFileUse::refused);

// The same for a text, split as Ansible splits it.
base::result<sshArgs> sshArgsFromText(std::string_view source, std::string_view text,
                                      bool trustCommands,
                                      configFileUse file = configFileUse::refused);

// more's options after those of all; all keeps its port and user when it has
// them, as ssh keeps the first it is given, and takes more's configuration
// file, as ssh reads the last.
void appendSshArgs(sshArgs& all, const sshArgs& more);

// All three variables of a host, in Ansible's order, split as Ansible splits
// them. The error names the variable: `ansible_ssh_common_args: "-A" is not
// supported`. A variable among `fromConfig` (set by Ansible's configuration,
// not by the inventory) may name an ssh configuration file.
base::result<sshArgs> sshArgsOf(const hostVars& vars, bool trustCommands,
                                const std::map<std::string, std::string>& fromConfig = {});

}  // namespace kestrane
