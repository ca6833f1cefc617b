// Everything zembo does on a host goes through `ssh` with one option list;
// for a local host the same shell command runs under `sh -c` here instead.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "zembo/config.h"

namespace zembo {

// The run's own directory for the shared connection's socket, made with
// mkdtemp from "/tmp/.zembo-ctl-<pid>-XXXXXX" (mode 0700): nobody else can
// place a socket where our ssh calls look for their master. Made once, before
// any host is contacted; removed after the connection has ended.
base::maybeError openControlDirectory();
void removeControlDirectory();

// "<control directory>/s": one shared connection per zembo run.
std::string controlSocketPath();

// The options every ssh call of a run passes ahead of the host; a fresh list
// that the caller appends to. It ends with "-o SendEnv=LC_*", so a shared
// master connection forwards the values whichever call opened it.
std::vector<std::string> sshBaseArgs(const config& cfg);

// The shell command that runs the user's command on the host:
//   cd <dir> && [SUDO_ASKPASS=<askpass> sudo -E -A |sudo -E ]<decode> '<command>'
// Paths holding anything beyond [A-Za-z0-9@%+=:,./_-] are single-quoted.
std::string buildCmdStr(const config& cfg, const std::string& remoteDir,
                        const std::string& askpassPath, const std::string& decodePath);

// The command string of no-directory mode with the helper paths exactly as
// given, for a plan that shows "$$" where the process id will stand.
std::string buildPlaceholderCmdStr(const config& cfg, const std::string& askpassPath,
                                   const std::string& decodePath);

// Runs the command string with our own standard streams; the child's failure
// (and with it the remote exit status) comes back unchanged.
base::maybeError executeRemote(const config& cfg, const std::string& remoteDir,
                               const std::string& askpassPath, const std::string& decodePath);

// Asks the run's master connection, if one was opened, to end now: no later
// process can use it (the socket is named after our pid), and a socket left
// behind would hand a later process with the same pid a connection to this host.
void closeSharedConnection(const config& cfg);

// ssh with the base options, the host and one remote command text.
base::command sshCommand(const config& cfg, const std::string& remoteCommand);

}  // namespace zembo
