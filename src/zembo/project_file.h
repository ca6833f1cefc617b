// Reading and merging the project files zembo.yml (shared) and
// .zembo.local.yml (personal) of a run's local directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "zembo/config.h"

namespace zembo {

// Both files of localDir, merged; the empty record for an empty localDir.
// Fails when the merged files hold both an include and an exclude list.
base::result<configFile> loadConfigFile(const std::string& localDir, bool strict);

// One file; a missing file gives the empty record. Unknown keys are an error
// under strict, otherwise a warning on standard error and a second, lenient
// reading.
base::result<configFile> loadYamlFile(const std::string& path, bool strict);

// The shared record with the local one laid over it.
configFile mergeConfigs(const configFile& shared, const configFile& local);

// Decodes the first YAML document of text into a record. With knownFields an
// unknown key is a problem ("line %d: field %s not found in type %s"); all
// problems of the document come back together as one
// "yaml: unmarshal errors:\n  ..." error, a syntax error alone.
base::result<configFile> decodeConfig(std::string_view text, bool knownFields);

}  // namespace zembo
