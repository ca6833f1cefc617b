// The names a project lets the fleet runner forward from inventory variables:
// env.allow and env.required of the zembo.yml beside the script, upper-cased.
// Every other key of the file is ignored here.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

struct allowList {
  std::string path;                        // the file read; empty when there was none
  std::vector<std::string> allowPatterns;  // env.allow in file order, then env.required
};

// The zembo.yml in the directory of scriptPath ("zembo.yml" for a bare name).
// An empty scriptPath or a missing file give an empty list; an unreadable
// file, bad YAML, a key of the wrong type or a bare "*" in env.allow are errors.
base::result<allowList> loadAllowPatterns(const std::string& scriptPath);

// The verbose line that reports the outcome; empty when there is none to show.
std::string allowListSummary(const allowList& list, const std::string& scriptPath);

}  // namespace kestrane
