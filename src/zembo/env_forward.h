// Forwarded values: gathered from the project file, ZEMBO_CMD_* / ZEMBO_VAL_*
// variables and --env / --env-cmd into LC_* variables of our own environment,
// each encoded with encodeEnvValue, so every child inherits them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace zembo {

// The trimmed standard output of `sh -c command`, as every value command
// gives its value: no standard input, standard error kept from the user, at
// most 1 MiB of output. `source` names the command in its errors
// ("env.cmd RELEASE failed: exit status 1").
base::result<std::string> valueCommandOutput(const std::string& command, const std::string& source);

void setEnvValues(const std::map<std::string, std::string>& values);
base::maybeError runEnvCommands(const std::map<std::string, std::string>& commands);
base::maybeError processZemboEnvVars();
base::maybeError processCliEnvVars(const std::vector<std::string>& cliEnv,
                                   const std::vector<std::string>& cliEnvCmd);
base::maybeError validateRequiredEnv(const std::vector<std::string>& required);

// Lists the names of all LC_* variables on standard error, never their values.
void printEnvVars();

}  // namespace zembo
