// Forwarded values: gathered from the project file, ZEMBO_CMD_* / ZEMBO_VAL_*
// variables and --env / --env-cmd into LC_* variables of our own environment,
// each encoded with encodeEnvValue, so every child inherits them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace zembo {

void setEnvValues(const std::map<std::string, std::string>& values);
base::maybeError runEnvCommands(const std::map<std::string, std::string>& commands);
base::maybeError processZemboEnvVars();
base::maybeError processCliEnvVars(const std::vector<std::string>& cliEnv,
                                   const std::vector<std::string>& cliEnvCmd);
base::maybeError validateRequiredEnv(const std::vector<std::string>& required);

// Lists the names of all LC_* variables on standard error, never their values.
void printEnvVars();

}  // namespace zembo
