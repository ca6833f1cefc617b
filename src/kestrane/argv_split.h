// Splits the command line of a fleet run (after kestrane's own first-argument
// options) into the pass-through zembo options, the host specifiers and the
// script or command that every zembo run gets after its host.
//
//   --dry-run web db ./deploy/install -x
//     -> zemboFlags {--dry-run, -x}, specifiers {web, db}, commandArgs {./deploy/install}
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/common/zembo_value_flags.h"

namespace kestrane {

struct argvSplit {
  std::vector<std::string> zemboFlags;   // byte for byte, in command-line order
  std::vector<std::string> specifiers;   // never empty after a successful split
  std::vector<std::string> commandArgs;  // script path and its arguments, or "--" and the command
  std::string scriptPath;                // first of commandArgs that is not "--"; may be empty
  std::string pattern;                   // specifiers joined with ":"
};

// True when the path, links followed, names something that is not a
// directory; false on every error, the empty path included.
bool fileExists(const std::string& path);

// The one-pass split. `exists` decides whether a word without "/" names a
// script; the error is "No host specifiers provided".
base::result<argvSplit> splitArgs(
    const std::vector<std::string>& args,
    const std::function<bool(const std::string&)>& exists = fileExists);

}  // namespace kestrane
