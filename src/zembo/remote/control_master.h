// Talks to an OpenSSH control master over its socket, in the multiplexing
// protocol that `ssh -O` speaks, to end it without starting another client.
#pragma once

#include <string>

namespace zembo {

// Asks the master listening at socketPath to terminate. False when it could
// not be asked (no master, another protocol, no answer within a second).
bool terminateControlMaster(const std::string& socketPath);

// Whether a master listens at socketPath and greets in its protocol within a
// second. Asks nothing of it.
bool controlMasterAnswers(const std::string& socketPath);

// How a master answered, over a connected socket, the request to terminate.
enum class terminateReply {
  done,     // it confirmed
  noReply,  // it went without a word, as a master often does; gone if its socket is
  refused,  // another protocol, a refusal, or silence before the request
};
terminateReply askToTerminate(int fd);

}  // namespace zembo
