// Forwarded values: gathered from the project file, ZEMBO_CMD_* / ZEMBO_VAL_*
// variables and --env / --env-cmd into LC_* variables of `env`, the run's
// environment (made from ours), each encoded with encodeEnvValue; a value
// command sees the values gathered before it. adoptEnvironment then makes it
// zembo's own, for every child of the run to inherit.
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

// Makes `env`, which was made from our own environment, our own again: the
// variables it changed or added are set (new ones after the others, in the
// order it got them), those it lost are removed. The forwarded values must
// live in zembo's own environment: ssh sends the LC_* variables of its own
// environment (SendEnv), and every child of the run, the local shell, tar
// and the helpers' commands, inherits them from there.
void adoptEnvironment(const base::environment& env);

}  // namespace zembo
