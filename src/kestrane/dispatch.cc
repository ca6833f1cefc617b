// Building the command lines for GNU parallel and running it.
#include "kestrane/dispatch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/process.h"
#include "base/shell_quote.h"
#include "kestrane/exec_limit.h"
#include "kestrane/progress.h"

namespace kestrane {

namespace {

constexpr std::string_view kPassMarker = "SUDO_PASS=";
constexpr std::string_view kPassVariable = "KESTRANE_BECOME_PASS_";

// The password rule of the display: everything after the first "SUDO_PASS="
// becomes "***", and such a word is shown without quoting.
std::string displayWord(const std::string& word, bool quote) {
  size_t at = word.find(kPassMarker);
  if (at != std::string::npos) return word.substr(0, at + kPassMarker.size()) + "***";
  return quote ? shellWord(word) : word;
}

// The text with each ' written as '\'' for a place between single quotes.
std::string escapeQuotes(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

std::string joinDisplay(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += displayWord(words[i], true);
  }
  return out;
}

void planShared(const std::vector<hostInfo>& hosts, const std::vector<std::string>& zemboFlags,
                const std::vector<std::string>& commandArgs, parallelPlan& plan) {
  // parallel joins the command words with blanks and hands them to a shell,
  // so each is quoted; the placeholder must stay bare, and the targets after
  // ":::" parallel quotes itself when it puts them in.
  std::vector<std::string> words = zemboFlags;
  words.push_back("{}");
  words.insert(words.end(), commandArgs.begin(), commandArgs.end());

  plan.args = {"--will-cite", "--tag", "zembo"};
  std::string shown = "--will-cite --tag zembo";
  for (size_t i = 0; i < words.size(); ++i) {
    bool placeholder = i == zemboFlags.size();
    plan.args.push_back(placeholder ? words[i] : shellWord(words[i]));
    shown += " " + displayWord(words[i], !placeholder);
  }
  std::vector<std::string> argv = {"parallel"};
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  argv.push_back(":::");
  for (const auto& h : hosts) argv.push_back(h.resolved);
  if (!fitsOneExec(argv)) {
    // Too many targets for one command line: parallel reads them, one a line.
    plan.args.insert(plan.args.end(), {"::::", "-"});
    for (const auto& h : hosts) plan.input += h.resolved + "\n";
    plan.display.push_back("Command: parallel " + shown + " :::: -");
    return;
  }
  plan.args.assign(argv.begin() + 1, argv.end());
  shown += " :::";
  for (const auto& h : hosts) shown += " " + displayWord(h.resolved, false);
  plan.display.push_back("Command: parallel " + shown);
}

// "{ echo '=== target ==='; [ZEMBO_VAL_SUDO_PASS=...] zembo ...; }", as run and as shown.
std::pair<std::string, std::string> hostLine(const hostInfo& host, size_t index,
                                             const std::vector<std::string>& zemboFlags,
                                             const std::vector<std::string>& commandArgs,
                                             parallelPlan& plan) {
  std::vector<std::string> words = {"zembo"};
  words.insert(words.end(), zemboFlags.begin(), zemboFlags.end());
  words.insert(words.end(), host.flags.begin(), host.flags.end());
  words.push_back(host.resolved);
  words.insert(words.end(), commandArgs.begin(), commandArgs.end());

  std::string head = "{ echo '=== " + escapeQuotes(host.resolved) + " ==='; ";
  std::string run = head, shown = head;
  if (!host.becomePass.empty()) {
    std::string variable = std::string(kPassVariable) + std::to_string(index);
    plan.env.emplace_back(variable, host.becomePass);
    run += "ZEMBO_VAL_SUDO_PASS=\"$" + variable + "\" ";
    shown += "ZEMBO_VAL_SUDO_PASS=*** ";
  }
  run += shellJoin(words) + "; }";
  shown += joinDisplay(words) + "; }";
  return {run, shown};
}

void planPerHost(const std::vector<hostInfo>& hosts, const std::vector<std::string>& zemboFlags,
                 const std::vector<std::string>& commandArgs, parallelPlan& plan) {
  plan.perHost = true;
  plan.args = {"--will-cite"};
  plan.display.push_back("Commands:");
  for (size_t i = 0; i < hosts.size(); ++i) {
    auto [run, shown] = hostLine(hosts[i], i, zemboFlags, commandArgs, plan);
    if (i > 0) plan.input += '\n';
    plan.input += run;
    plan.display.push_back("  " + shown);
  }
}

// bash from the search path, or empty when there is none.
std::string findBash() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/bash";
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// parallel picks the shell for its jobs from its ancestry or SHELL and falls
// back to sh, which does not know the $'...' words; bash is asked for unless
// the caller chose a shell.
void chooseJobShell() {
  if (getenv("PARALLEL_SHELL") != nullptr) return;
  std::string bash = findBash();
  if (!bash.empty()) setenv("PARALLEL_SHELL", bash.c_str(), 1);
}

}  // namespace

std::vector<hostInfo> dropDuplicates(const std::vector<hostInfo>& hosts, bool verbose) {
  std::vector<hostInfo> kept;
  std::set<std::string> seen;
  for (const auto& h : hosts) {
    if (!seen.insert(h.resolved).second) {
      progress(verbose, "Skipping duplicate: " + h.resolved);
      continue;
    }
    kept.push_back(h);
  }
  return kept;
}

std::string shellWord(std::string_view word) {
  if (base::isShellSafeWord(word)) return std::string(word);
  std::string out = "$'";
  for (char c : word) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += shellWord(words[i]);
  }
  return out;
}

parallelPlan planDispatch(const std::vector<hostInfo>& hosts,
                          const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs) {
  parallelPlan plan;
  bool perHost = false;
  for (const auto& h : hosts) perHost = perHost || h.hasOwnOptions();
  if (perHost) {
    planPerHost(hosts, zemboFlags, commandArgs, plan);
  } else {
    planShared(hosts, zemboFlags, commandArgs, plan);
  }
  return plan;
}

base::result<int> runParallel(const parallelPlan& plan) {
  chooseJobShell();
  for (const auto& [name, value] : plan.env) setenv(name.c_str(), value.c_str(), 1);
  base::command cmd{.program = "parallel", .args = plan.args};
  cmd.in = plan.input.empty() ? base::stdio::null() : base::stdio::text(plan.input);
  auto c = base::child::start(cmd);
  if (!c) return c.err();
  auto status = c->wait();
  if (!status) return status.err();
  return status->passOn();
}

}  // namespace kestrane
