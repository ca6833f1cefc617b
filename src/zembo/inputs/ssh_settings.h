// What every ssh call of a run is given: the host and the options around it.
// The configuration names them (sshSettingsOf in zembo/inputs/config.h); the target
// turns them into argument vectors (zembo/remote/target.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"

namespace zembo {

// Which of zembo's connection bounds the user's own ssh configuration or
// options already set for the host; zembo leaves those out.
struct userBounds {
  bool connectTimeout = false;
  int connectSeconds = 0;    // the user's connect timeout; 0: none, or not a number
  bool serverAlive = false;  // ServerAliveInterval or ServerAliveCountMax
};

struct sshSettings {
  std::string host;
  std::string port;                  // empty: the client's own choice
  std::string identity;              // empty: the client's own keys
  std::string configFile;            // ssh -F; empty: the user's own configuration
  std::vector<std::string> options;  // KEY=VALUE, each "-o" after our own options
  bool acceptNewHostKeys = true;
  std::string controlSocket;  // set by makeTarget
  int connectTimeout = 0;     // seconds; 0: none of the bounding options
  userBounds fromUser;        // set by makeTarget
  // The environment of every child of the run: ours with the forwarded
  // values gathered (zembo/inputs/env_forward.h); none: ours.
  std::optional<base::environment> env;
};

}  // namespace zembo
