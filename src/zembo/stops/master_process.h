// The processes of a run's shared ssh connection. A master that
// ControlPersist sent to the background names itself by its socket
// ("ssh: /tmp/.zembo-ctl-4711-Ab12Cd/s [mux]"), which is our own directory's,
// so our processes of that name are the run's master and nobody else's.
//
//   endMasterProcesses("/tmp/.zembo-ctl-4711-Ab12Cd/s");  // after -O exit
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zembo {

// Whether a process's command line (its /proc cmdline, NULs and all) is that
// of the master listening at socketPath.
bool isMasterCommandLine(std::string_view cmdline, const std::string& socketPath);

// Our processes whose command line is that of the master at socketPath.
std::vector<pid_t> masterProcesses(const std::string& socketPath);

// Waits up to a second for them to go as asked, then sends SIGTERM, and
// SIGKILL to any still there a second later.
void endMasterProcesses(const std::string& socketPath);

}  // namespace zembo
