// zembo's command-line options: the parser, with its exact messages, and the
// usage text with the option listing.
//
// Options are recognised only before the first positional argument; from there
// on every argument is a positional, kept unchanged. A "--" before the first
// positional ends the options and is dropped; "-" alone is a positional.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zembo {

// The settings of the command line that a run keeps as they were given: the
// parser fills them in, and the run's config (zembo/inputs/config.h) takes them over
// whole.
struct givenSettings {
  bool keep = false;
  bool dryRun = false;
  bool verbose = false;
  bool strict = false;
  std::string remoteDir;  // empty: a fresh temporary directory is made
  std::string port;
  std::string identity;
  std::vector<std::string> cliEnv;      // KEY=value, of --env
  std::vector<std::string> cliEnvCmd;   // KEY=command, of --env-cmd
  std::vector<std::string> sudoFlags;   // words given to sudo before -u
  std::vector<std::string> sshOptions;  // KEY=VALUE, each an ssh -o after zembo's own
  std::string sshConfig;                // ssh -F FILE; empty: the user's own configuration
};

struct options : givenSettings {
  bool sudo = false;
  bool version = false;
  bool beforeOnly = false;
  bool noAcceptNewSSHKeys = false;
  bool noQuantumWarn = false;
  bool oneConnection = false;
  std::string dir;
  std::string before;
  std::string connectTimeout;  // empty: the project's, else the default
  std::string timeout;         // empty: the project's, else none
  std::vector<std::string> exclude;
  std::string sudoUser;

  bool help = false;  // "--help" or "-h" was met; parsing stopped there
  std::vector<std::string> positionals;
};

// The error's message is the parser's one-line message ("unknown flag: --x").
base::result<options> parseOptions(const std::vector<std::string>& args);

// "Usage:\n  zembo ...\n\nOptions:\n" and one line per option.
std::string usageText();

// The line that follows an error printed without the usage text.
inline constexpr std::string_view kUsageHint = "Run 'zembo --help' for usage.";

// The long names, "--" in front, in the order of the listing.
std::vector<std::string> longOptionNames();

// True for a word that names one of the options as the parser would read it
// before the host: "--timeout", "--sudo=true", "-v", "-kv", "--help".
bool isOptionWord(std::string_view word);

// True when the parser's message refuses the value of an option that checks
// its value ("--timeout 5x"): such an error is one line and the hint, while
// the other errors of the parser come after the usage text.
bool isRefusedValue(std::string_view message);

}  // namespace zembo
