// The argument split of a fleet run: a walk that sorts dash arguments (and the
// values of zembo's value-taking options) from positionals, then a cut of the
// positionals into host specifiers and the script or command.
#include "kestrane/argv_split.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/join.h"

namespace kestrane {

namespace {

using words = std::vector<std::string>;

// Walks the arguments; returns the positionals, everything from the first
// free-standing "--" on included unexamined.
words walkArgs(const words& args, words& zemboFlags) {
  words positionals;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      positionals.insert(positionals.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (arg.empty() || arg[0] != '-') {
      positionals.push_back(arg);
      continue;
    }
    zemboFlags.push_back(arg);
    bool takesNext = arg.find('=') == std::string::npos && isZemboValueFlag(arg);
    if (takesNext && i + 1 < args.size()) zemboFlags.push_back(args[++i]);
  }
  return positionals;
}

// Index of the script path among the positionals, or npos.
size_t findScript(const words& positionals, const std::function<bool(const std::string&)>& exists) {
  for (size_t i = 0; i < positionals.size(); ++i) {
    const std::string& p = positionals[i];
    if (p.find('/') != std::string::npos || exists(p)) return i;
  }
  if (positionals.size() >= 2) return positionals.size() - 1;
  return std::string::npos;
}

// Moves positionals[0, cut) to specifiers and the rest to commandArgs; a cut
// at npos leaves the specifiers empty.
void cutAt(const words& positionals, size_t cut, argvSplit& split) {
  if (cut == std::string::npos) return;
  split.specifiers.assign(positionals.begin(), positionals.begin() + static_cast<long>(cut));
  split.commandArgs.assign(positionals.begin() + static_cast<long>(cut), positionals.end());
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

base::result<argvSplit> splitArgs(const words& args,
                                  const std::function<bool(const std::string&)>& exists) {
  const bool commandForm = std::find(args.begin(), args.end(), "--") != args.end();
  argvSplit split;
  words positionals = walkArgs(args, split.zemboFlags);
  if (commandForm) {
    auto sep = std::find(positionals.begin(), positionals.end(), "--");
    cutAt(positionals,
          sep == positionals.end() ? std::string::npos
                                   : static_cast<size_t>(sep - positionals.begin()),
          split);
  } else {
    cutAt(positionals, findScript(positionals, exists), split);
  }
  if (split.specifiers.empty()) return base::error("No host specifiers provided");

  auto script = std::find_if(split.commandArgs.begin(), split.commandArgs.end(),
                             [](const std::string& a) { return a != "--"; });
  if (script != split.commandArgs.end()) split.scriptPath = *script;
  split.pattern = base::joinWords(split.specifiers, ":");
  return split;
}

}  // namespace kestrane
