// What every ssh call of a run is given: the host and the options around it.
// The configuration names them (sshSettingsOf in zembo/config.h); the target
// turns them into argument vectors (zembo/target.h).
#pragma once

#include <string>
#include <vector>

namespace zembo {

struct sshSettings {
  std::string host;
  std::string port;                  // empty: the client's own choice
  std::string identity;              // empty: the client's own keys
  std::vector<std::string> options;  // KEY=VALUE, each "-o" after our own options
  bool acceptNewHostKeys = true;
  std::string controlSocket;  // set by makeTarget
  int connectTimeout = 0;     // seconds; 0: none of the bounding options
};

}  // namespace zembo
