// Reading and merging the project files zembo.yml (shared) and
// .zembo.local.yml (personal) of a run's local directory.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "zembo/inputs/config.h"

namespace zembo {

// Both files of localDir, merged; the empty record for an empty localDir.
// Fails when the merged files hold both an include and an exclude list.
base::result<configFile> loadConfigFile(const std::string& localDir, bool strict, bool warn = true);

// One file; a missing file gives the empty record. Unknown keys are an error
// under strict, otherwise a warning on standard error (unless !warn) and a
// second, lenient reading.
base::result<configFile> loadYamlFile(const std::string& path, bool strict, bool warn = true);

// Set to "1" in zembo's environment by a fleet run that ran the project's
// before command and value commands (env.cmd) once for all hosts, and hands
// the values over as ZEMBO_VAL_<NAME>: zembo then runs neither itself.
inline constexpr const char* kProjectCommandsRanVariable = "ZEMBO_PROJECT_COMMANDS_RAN";

// Drops the before command and the value commands of the record when a
// fleet run has run them already.
void dropCommandsRunForFleet(configFile& file);

// The shared record with the local one laid over it.
configFile mergeConfigs(const configFile& shared, const configFile& local);

// Decodes the first YAML document of text into a record. With knownFields an
// unknown key is a problem ("line %d: field %s not found in type %s"); all
// problems of the document come back together as one
// "yaml: unmarshal errors:\n  ..." error, a syntax error alone.
base::result<configFile> decodeConfig(std::string_view text, bool knownFields);

}  // namespace zembo
