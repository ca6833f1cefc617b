// The records of one run: `config`, built once by the entry point from the
// command line and the project files, never changed afterwards, and read by
// `run`, which hands its ssh settings to `makeTarget`; and `configFile` /
// `envConfig`, one parsed and merged project file.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zembo/inputs/options.h"
#include "zembo/inputs/ssh_settings.h"

namespace zembo {

struct envConfig {
  std::map<std::string, std::string> Cmd;    // name -> command whose output is forwarded
  std::map<std::string, std::string> Value;  // name -> value forwarded as it is
  std::vector<std::string> Required;
  std::vector<std::string> Allow;  // read by the fleet runner only
};

struct configFile {
  std::vector<std::string> Exclude;
  std::vector<std::string> Include;
  bool Sudo = false;
  std::string SudoUser;
  std::string Before;
  bool BeforeOnly = false;
  envConfig Env;
  std::vector<std::string> DryRunAllow;
  std::vector<std::string> DryRunRegexAllow;
  std::optional<bool> AcceptNewSSHKeys;
  std::optional<bool> QuantumWarn;
  std::optional<bool> OneConnection;
  std::string ConnectTimeout;  // as written; checked when the run is configured
  std::string Timeout;
};

// Which of the four forms the positionals make (zembo/cli.h chooses it).
struct invocation {
  std::string host;
  std::string localDir;  // empty: nothing is copied and no project file is read
  std::string command;
  std::string dryRunCommand;
};

// The settings given on the command line as they are, the form, and what
// the command line and the project files make together.
struct config : givenSettings, invocation {
  bool sudo = false;
  std::string sudoUser;  // empty: sudo runs the command as root
  bool acceptNewSSHKeys = true;
  bool quantumWarn = true;
  bool oneConnection = false;  // one ssh client and session for the whole run
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  envConfig env;
  std::string beforeCmd;
  bool beforeOnly = false;
  std::vector<std::string> dryRunAllow;
  std::vector<std::string> dryRunRegexAllow;
  int connectTimeout = 10;            // seconds for every ssh call; 0: no such option, ssh waits
  std::string timeout;                // the run's limit as given ("90", "5m"); empty: none
  std::chrono::seconds timeLimit{0};  // zero: none
};

// What the run's ssh calls are given: the host, port, identity, options,
// host-key policy and connect timeout; no control socket yet.
sshSettings sshSettingsOf(const config& cfg);

// The ordered union of two lists, each text kept at its first appearance.
std::vector<std::string> mergeExcludes(const std::vector<std::string>& first,
                                       const std::vector<std::string>& second);

// The command-line text when it is non-empty, else the file text.
std::string mergeStrings(const std::string& cli, const std::string& file);

}  // namespace zembo
