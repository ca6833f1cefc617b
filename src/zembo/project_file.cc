#include "zembo/project_file.h"

namespace zembo {

// Placeholder until the project files are read.
base::result<configFile> loadConfigFile(const std::string&, bool) { return configFile{}; }
base::result<configFile> loadYamlFile(const std::string&, bool) { return configFile{}; }
configFile mergeConfigs(const configFile& shared, const configFile&) { return shared; }

}  // namespace zembo
