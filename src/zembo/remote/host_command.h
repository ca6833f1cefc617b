// The shell command that runs the user's command on the host, and its run
// through the target (ssh, or `sh -c` here for a local host).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "zembo/remote/target.h"

namespace zembo {

// What the command string is made of.
struct hostCommand {
  std::string command;  // the user's command, single-quoted into the string
  bool sudo = false;
  std::string sudoUser;                // empty: root
  std::vector<std::string> sudoFlags;  // given to sudo ahead of -u
  std::string workDir;                 // empty in the command form: no "cd"
  std::string askpassPath;             // empty: no askpass helper
  std::string decodePath;
};

// The shell command that runs the user's command on the host:
//   cd <dir> && [SUDO_ASKPASS=<askpass> sudo -E -A |sudo -E ][<flags> ][-u <user> ]<decode>
//   '<command>'
// (flags and user only with sudo), flags and user quoted where a shell would change them.
// Paths holding anything beyond [A-Za-z0-9@%+=:,./_-] are single-quoted.
std::string buildCmdStr(const hostCommand& hc);

// The same with the paths exactly as given, for a plan that shows "$$" where
// the process id will stand.
std::string buildPlaceholderCmdStr(const hostCommand& hc);

// sudo without the askpass helper asks for the password on a terminal.
bool needsTerminal(const hostCommand& hc);

// Runs the command string there with our own standard streams; the child's
// failure (and with it the remote exit status) comes back unchanged. Lines of
// the ssh client's standard error are given to noteLine when it is set.
base::maybeError executeRemote(const target& tgt, const hostCommand& hc, bool verbose,
                               const stderrLineNote& noteLine);

}  // namespace zembo
