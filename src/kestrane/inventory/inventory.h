// Inventory access through Ansible's own programs, never by reading inventory
// files: "ansible-inventory --list" for every host's variables,
// "ansible-inventory --host NAME" for a host the list lacks, and
// "ansible PATTERN --list-hosts" to turn host patterns into inventory names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "kestrane/inventory/json_value.h"

namespace kestrane {

struct ansibleInventory {
  std::map<std::string, std::optional<hostVars>> Hostvars;  // _meta.hostvars; nullopt for null
  // The output has _meta, which ansible-inventory always prints complete: a
  // host it does not list there has no variables, and "--host" is not asked.
  bool hasMeta = false;
};

// Runs "ansible-inventory --list" in two halves, so that other work runs
// meanwhile: the start checks ANSIBLE_INVENTORY and starts the program, the
// finish waits for it. ANSIBLE_INVENTORY naming nothing (unless it holds a
// comma: a list of sources), a failed run, a run that parsed no inventory and
// undecodable output are errors; a start that fails carries its error to the
// finish.
base::result<base::child> startInventoryList();
base::result<ansibleInventory> finishInventoryList(base::result<base::child>& started);

// Runs "ansible-inventory --host HOST"; null output gives an empty map.
base::result<hostVars> getHostVars(const std::string& host);

// Runs "ansible PATTERN --list-hosts", in two halves as for the inventory
// list: the names below its heading line.
base::result<base::child> startPatternResolution(const std::string& pattern);
base::result<std::vector<std::string>> finishPatternResolution(base::result<base::child>& started);

// Decoders of the two outputs, apart from the programs for testing.
base::result<ansibleInventory> decodeInventory(const std::string& text);
base::result<hostVars> decodeHostVars(const std::string& text);
// Any one JSON document, for the other outputs of Ansible's programs.
base::result<jsonValue> decodeJsonDocument(const std::string& text);
std::vector<std::string> parseHostList(const std::string& text);

}  // namespace kestrane
