// Inventory access through Ansible's own programs, never by reading inventory
// files: "ansible-inventory --list" for every host's variables,
// "ansible-inventory --host NAME" for a host the list lacks, and
// "ansible PATTERN --list-hosts" to turn host patterns into inventory names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/json_value.h"

namespace kestrane {

struct AnsibleInventory {
  std::map<std::string, std::optional<hostVars>> Hostvars;  // _meta.hostvars; nullopt for null
};

// Runs "ansible-inventory --list". ANSIBLE_INVENTORY naming nothing (unless it
// holds a comma: a list of sources), a failed run, a run that parsed no
// inventory and undecodable output are errors.
base::result<AnsibleInventory> loadAnsibleInventory();

// Runs "ansible-inventory --host HOST"; null output gives an empty map.
base::result<hostVars> getHostVars(const std::string& host);

// Runs "ansible PATTERN --list-hosts": the names below its heading line.
base::result<std::vector<std::string>> resolvePattern(const std::string& pattern);

// Decoders of the two outputs, apart from the programs for testing.
base::result<AnsibleInventory> decodeInventory(const std::string& text);
base::result<hostVars> decodeHostVars(const std::string& text);
std::vector<std::string> parseHostList(const std::string& text);

}  // namespace kestrane
