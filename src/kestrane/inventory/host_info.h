// One dispatch target of a fleet run and the zembo options of its own.
#pragma once

#include <string>
#include <vector>

namespace kestrane {

struct hostInfo {
  std::string resolved;            // zembo's host argument: [user@]address or inventory name
  std::vector<std::string> flags;  // the host's own zembo options, in order
  // The become password. It never goes on a command line: dispatch hands it
  // to zembo through the environment, where it becomes LC_SUDO_PASS.
  std::string becomePass;
  std::string name;  // the inventory host name; empty where none is known

  bool hasOwnOptions() const { return !flags.empty() || !becomePass.empty(); }
};

}  // namespace kestrane
