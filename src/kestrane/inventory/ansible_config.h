// Ansible's own configuration as Ansible resolves it (ansible.cfg found
// through ANSIBLE_CONFIG, the working directory, the home directory or
// /etc/ansible, and the ANSIBLE_* variables), read through
// "ansible-config dump --only-changed" and never from the files themselves.
// The settings that say who runs the command and how the host is reached
// become host variables that stand below each host's own; forks and timeout
// are fleet-wide; a connection setting that zembo cannot honour the same way
// is refused by name.
//
//   [defaults] remote_user = deploy   -> ansible_user "deploy" for every host without one
//   [ssh_connection] ssh_executable = /opt/ssh -> refused "... ssh_executable: not supported"
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "kestrane/inventory/json_value.h"

namespace kestrane {

struct ansibleConfig {
  hostVars defaults;                            // host variable -> the configuration's value
  std::map<std::string, std::string> sourceOf;  // host variable -> where it was set
  int forks = 0;                                // 0: not set
  std::string forksSource;
  std::optional<int> timeout;  // the connect timeout in seconds
  std::string timeoutSource;
  std::vector<std::string> refusals;  // each begins with the setting's source
};

// Whether there is anything for the dump to find: a configuration file that
// is not empty where Ansible looks for one, or an ANSIBLE_* variable other
// than those that only name Ansible's inventory, its configuration file or
// its own state directories. Without one no program is started.
bool ansibleConfigPresent();

// "ansible-config dump -t all --only-changed --format json", in two halves
// as the inventory list is run.
base::result<base::child> startConfigDump();
base::result<ansibleConfig> finishConfigDump(base::result<base::child>& started);

// The dump's output, apart from the program for testing.
base::result<ansibleConfig> decodeConfigDump(const std::string& text);

// "/etc/ansible.cfg remote_user" for a file, "ANSIBLE_REMOTE_USER" for the
// environment, as the dump gives the origin.
std::string settingSource(const std::string& origin, const std::string& key);

}  // namespace kestrane
