// Reading and merging the project files zembo.yml (shared) and
// .zembo.local.yml (personal) of a run's local directory.
#pragma once

#include <string>

#include "base/error.h"
#include "zembo/config.h"

namespace zembo {

// Both files of localDir, merged; the empty record for an empty localDir.
base::result<configFile> loadConfigFile(const std::string& localDir, bool strict);

// One file; a missing file gives the empty record.
base::result<configFile> loadYamlFile(const std::string& path, bool strict);

// The shared record with the local one laid over it.
configFile mergeConfigs(const configFile& shared, const configFile& local);

}  // namespace zembo
