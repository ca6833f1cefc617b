// Talks to an OpenSSH control master over its socket, in the multiplexing
// protocol that `ssh -O` speaks, to end it without starting another client.
#pragma once

#include <string>

namespace zembo {

// Asks the master listening at socketPath to terminate. False when it could
// not be asked (no master, another protocol, no answer within a second).
bool terminateControlMaster(const std::string& socketPath);

}  // namespace zembo
