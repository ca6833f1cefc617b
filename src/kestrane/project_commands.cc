// Running the project's commands once for the fleet, with zembo's own reader
// of the project files and its own value commands.
#include "kestrane/project_commands.h"

#include <stdlib.h>

#include <iostream>

#include "base/path.h"
#include "base/process.h"
#include "kestrane/common/verbose.h"
#include "zembo/inputs/env_forward.h"
#include "zembo/inputs/options.h"
#include "zembo/inputs/project_file.h"

namespace kestrane {

namespace {

// The name of the ZEMBO_VAL_ variable that gives zembo the value of `name`:
// zembo puts "LC_" in front of it, where env.cmd keeps a leading "LC_".
std::string handOverName(const std::string& name) {
  return name.starts_with("LC_") ? name.substr(3) : name;
}

bool inEnvironment(const std::string& name) { return getenv(name.c_str()) != nullptr; }

// The directory whose project files every zembo reads: the script's, or the
// --dir of the command form; empty when zembo reads none.
std::string projectDir(const zembo::options& opts, const std::vector<std::string>& commandArgs) {
  if (!opts.dir.empty()) return opts.dir;
  if (commandArgs.empty() || commandArgs[0] == "--") return "";
  return base::dirName(commandArgs[0]);
}

}  // namespace

base::result<projectCommands> fleetProjectCommands(const std::vector<std::string>& zemboFlags,
                                                   const std::vector<std::string>& commandArgs,
                                                   bool onWorkers) {
  auto opts = zembo::parseOptions(zemboFlags);
  if (!opts || opts->help || opts->version || opts->dryRun || opts->beforeOnly || onWorkers) {
    return projectCommands{};
  }
  const std::string dir = projectDir(*opts, commandArgs);
  if (dir.empty()) return projectCommands{};
  auto file = zembo::loadConfigFile(dir, opts->strict, false);
  if (!file) return file.err();
  if (file->BeforeOnly) return projectCommands{};
  projectCommands cmds{.dir = dir, .valueCommands = unlessGiven(file->Env.Cmd)};
  if (opts->before.empty()) cmds.before = file->Before;
  return cmds;
}

std::map<std::string, std::string> unlessGiven(const std::map<std::string, std::string>& commands) {
  std::map<std::string, std::string> kept;
  for (const auto& [name, command] : commands) {
    const std::string given = handOverName(name);
    if (inEnvironment("ZEMBO_VAL_" + given) || inEnvironment("ZEMBO_CMD_" + given)) continue;
    kept.emplace(name, command);
  }
  return kept;
}

base::result<std::map<std::string, std::string>> runProjectCommands(const projectCommands& cmds,
                                                                    bool verbose) {
  std::map<std::string, std::string> values;
  for (const auto& [name, command] : cmds.valueCommands) {
    auto value = zembo::valueCommandOutput(command, "env.cmd " + name);
    if (!value) return value.err();
    values[handOverName(name)] = *value;
    progress(verbose, "Value " + name + " from env.cmd, run once here for every host");
  }
  if (!cmds.before.empty()) {
    progress(verbose, "Before command, run once here for every host: (cd " + cmds.dir + " && " +
                          cmds.before + ")");
    auto failed = base::runCommand(
        {.program = "sh", .args = {"-c", cmds.before}, .dir = cmds.dir, .in = base::stdio::null()});
    if (failed) return failed->wrap("before command failed: ");
  }
  return values;
}

void handOverValues(const std::map<std::string, std::string>& values, base::environment& env) {
  for (const auto& [name, value] : values) env.set("ZEMBO_VAL_" + name, value);
  env.set(zembo::kProjectCommandsRanVariable, "1");
}

}  // namespace kestrane
