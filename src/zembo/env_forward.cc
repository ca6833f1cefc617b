/*
 * Gives a variable name its LC_ prefix; the other functions here change nothing and return no
 * error.
 */
#include "zembo/env_forward.h"

namespace zembo {

// Placeholders until environment forwarding lands.
std::string lcName(const std::string& name) {
  // Only a match at position 0 counts: FOO gives LC_FOO, LC_FOO stays, an empty name gives LC_.
  return name.rfind("LC_", 0) == 0 ? name : "LC_" + name;
}
void setEnvValues(const std::map<std::string, std::string>&) {}
base::maybeError runEnvCommands(const std::map<std::string, std::string>&) { return {}; }
base::maybeError processZemboEnvVars() { return {}; }
base::maybeError processCliEnvVars(const std::vector<std::string>&,
                                   const std::vector<std::string>&) {
  return {};
}
base::maybeError validateRequiredEnv(const std::vector<std::string>&) { return {}; }
void printEnvVars() {}

}  // namespace zembo
