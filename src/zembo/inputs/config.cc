/*
 * Combines command-line and project-file settings for one run: text by precedence, lists by
 * ordered union, and the ssh subset by plain copying.
 */
#include "zembo/inputs/config.h"

#include <algorithm>

namespace zembo {

sshSettings sshSettingsOf(const config& cfg) {
  return {.host = cfg.host,
          .port = cfg.port,
          .identity = cfg.identity,
          .configFile = cfg.sshConfig,
          .options = cfg.sshOptions,
          .acceptNewHostKeys = cfg.acceptNewSSHKeys,
          .connectTimeout = cfg.connectTimeout};
}

std::vector<std::string> mergeExcludes(const std::vector<std::string>& first,
                                       const std::vector<std::string>& second) {
  std::vector<std::string> merged;
  for (const auto* list : {&first, &second}) {
    for (const auto& item : *list) {
      // The search covers everything merged so far, so repeats inside one list go too: {a, b, a}
      // and {b, c} give a, b, c.
      if (std::find(merged.begin(), merged.end(), item) == merged.end()) merged.push_back(item);
    }
  }
  return merged;
}

std::string mergeStrings(const std::string& cli, const std::string& file) {
  return cli.empty() ? file : cli;
}

}  // namespace zembo
