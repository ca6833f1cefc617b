// Forwarded values: gathered from the project file, ZEMBO_CMD_* / ZEMBO_VAL_*
// variables and --env / --env-cmd into LC_* variables of `env`, the run's
// environment (made from ours), each encoded with encodeEnvValue; a value
// command sees the values gathered before it. The run hands it to each of its
// children (sshSettings::env): ssh sends the LC_* variables of the environment
// it is given (SendEnv), the local shell and tar see them there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace zembo {

// The trimmed standard output of `sh -c command`, as every value command
// gives its value: no standard input, standard error kept from the user, at
// most 1 MiB of output, with `env` as its environment (none: ours). `source`
// names the command in its errors ("env.cmd RELEASE failed: exit status 1").
base::result<std::string> valueCommandOutput(const std::string& command, const std::string& source,
                                             const std::optional<base::environment>& env = {});

void setEnvValues(const std::map<std::string, std::string>& values, base::environment& env);
base::maybeError runEnvCommands(const std::map<std::string, std::string>& commands,
                                base::environment& env);
base::maybeError processZemboEnvVars(base::environment& env);
base::maybeError processCliEnvVars(const std::vector<std::string>& cliEnv,
                                   const std::vector<std::string>& cliEnvCmd,
                                   base::environment& env);
base::maybeError validateRequiredEnv(const std::vector<std::string>& required,
                                     base::environment& env);

// Lists the names of all LC_* variables of `env` on standard error, never their values.
void printEnvVars(const base::environment& env);

}  // namespace zembo
