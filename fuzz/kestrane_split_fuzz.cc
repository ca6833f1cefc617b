// Fuzzes kestrane's split of its command line into zembo options, host
// specifiers and the script or command. Input: the words joined by NUL
// bytes; a word names an existing script when it ends in ".sh", so the run
// does not depend on the working directory.
#include <cstdlib>

#include "fuzz_input.h"
#include "kestrane/argv_split.h"

namespace {

// True when `part` is `whole` with some words left out, order kept.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t i = 0;
  for (const auto& w : whole) {
    if (i < part.size() && part[i] == w) ++i;
  }
  return i == part.size();
}

std::string joined(const std::vector<std::string>& words, char sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += words[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzz::splitWords(data, size);
  auto split = kestrane::splitArgs(args, [](const std::string& w) { return w.ends_with(".sh"); });
  if (!split) return 0;
  // Every word lands in exactly one place: the options in their order, and
  // the specifiers followed by the command words in theirs.
  std::vector<std::string> positionals = split->specifiers;
  positionals.insert(positionals.end(), split->commandArgs.begin(), split->commandArgs.end());
  if (split->zemboFlags.size() + positionals.size() != args.size()) std::abort();
  if (!isSubsequence(split->zemboFlags, args) || !isSubsequence(positionals, args)) std::abort();
  if (split->specifiers.empty()) std::abort();
  if (split->pattern != joined(split->specifiers, ':')) std::abort();
  for (const auto& w : split->commandArgs) {
    if (w == "--") continue;
    if (split->scriptPath != w) std::abort();
    break;
  }
  return 0;
}
