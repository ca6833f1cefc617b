// Dispatch of the zembo runs through GNU parallel, started once.
//
// Shared-command form, when no target has options of its own:
//   parallel --will-cite --tag zembo FLAGS... {} COMMAND... ::: TARGET...
// or, when the targets would not fit on one command line, the same with
// ":::: -" and the targets on parallel's standard input, one a line.
// Per-host form otherwise, one shell line per target on parallel's standard input:
//   { echo '=== web1 ==='; zembo FLAGS... --port 22 web1 ./deploy/install; }
//
// Every word reaches zembo exactly as given: words are quoted for bash (see
// shellJoin) and parallel is told to run its jobs with bash. A become password
// never appears on a command line; the lines take it from the environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kestrane/host_info.h"

namespace kestrane {

// Drops every record whose target an earlier record has, keeping the order.
std::vector<hostInfo> dropDuplicates(const std::vector<hostInfo>& hosts, bool verbose);

// One word for bash: unchanged when it is non-empty and only of ASCII letters,
// digits and @%+=:,./-_, else $'...' with \ ' newline and tab escaped.
std::string shellWord(std::string_view word);

// The words, each made one word by shellWord, joined with single blanks.
std::string shellJoin(const std::vector<std::string>& words);

// What parallel is started with: its arguments, the lines for its standard
// input (none when empty), the variables to put in its environment, and the
// same plan as the verbose display shows it, passwords hidden.
struct parallelPlan {
  std::vector<std::string> args;
  bool perHost = false;
  std::string input;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> display;
};

parallelPlan planDispatch(const std::vector<hostInfo>& hosts,
                          const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs);

// Runs the plan and returns parallel's exit status (255 after a signal); an
// error when parallel cannot be started or waited for.
base::result<int> runParallel(const parallelPlan& plan);

}  // namespace kestrane
