// Building the command lines for GNU parallel.
#include "kestrane/dispatch/dispatch_plan.h"

#include <map>

#include "base/join.h"
#include "base/shell_quote.h"
#include "kestrane/dispatch/bash_word.h"
#include "kestrane/dispatch/exec_limit.h"
#include "kestrane/dispatch/job_line_limit.h"
#include "kestrane/dispatch/password_server.h"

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

std::string joinDisplay(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += displayWord(words[i], true);
  }
  return out;
}

// "--will-cite", then the options that --jobs, --live and --workers ask for.
std::vector<std::string> leadingArgs(const dispatchOptions& how) {
  std::vector<std::string> args = {"--will-cite"};
  if (how.jobs > 0) args.insert(args.end(), {"-j", std::to_string(how.jobs)});
  if (how.live) args.push_back("--line-buffer");
  if (how.haltAfter > 0) {
    args.insert(args.end(), {"--halt", "soon,fail=" + std::to_string(how.haltAfter)});
  }
  if (!how.jobLog.empty()) args.insert(args.end(), {"--joblog", how.jobLog});
  if (how.workers) {
    std::vector<std::string> more = workerArgs(*how.workers);
    args.insert(args.end(), more.begin(), more.end());
  }
  return args;
}

// The line as a job runs it: on workers, inside the stage's wrapper.
std::string jobLine(const dispatchOptions& how, const std::string& line) {
  return how.workers ? wrapJob(*how.workers, line) : line;
}

// Live, each of the job's two streams goes through a filter that adds a line
// end where the last line has none: parallel prints a last line as it is,
// and the next host's line would follow it on the same line. It also ends a
// line that ends in "\r\n" (ssh's messages through a terminal) with "\n"
// alone: parallel's tag goes after every carriage return, and would stand
// between the two. The filter
// passes every line on as soon as it has it, byte for byte (perl, which
// parallel runs on, needs no look-ahead for this, as sed's "$" would). The
// job's status stays that of the line.
constexpr std::string_view kLiveHead = "set -o pipefail; { {";
constexpr std::string_view kLiveTail =
    "; } 2>&1 >&3 3>&- | perl -pe '$|=1; s/\\r+\\n\\z/\\n/; /\\n\\z/ or $_ .= \"\\n\"' >&2 3>&-; }"
    " 3>&1 | perl -pe '$|=1; s/\\r+\\n\\z/\\n/; /\\n\\z/ or $_ .= \"\\n\"'";

std::string liveLine(const dispatchOptions& how, const std::string& line) {
  return how.live ? std::string(kLiveHead) + " " + line + std::string(kLiveTail) : line;
}

// Shared form on workers: the template is one shell text around the words,
// with the placeholder bare for parallel to fill in.
void planSharedOnWorkers(const std::vector<hostInfo>& hosts, const std::vector<std::string>& words,
                         size_t placeholder, const dispatchOptions& how, parallelPlan& plan) {
  std::string run = "zembo", shown = "zembo";
  for (size_t i = 0; i < words.size(); ++i) {
    run += " " + (i == placeholder ? words[i] : shellWord(words[i]));
    shown.append(" ").append(displayWord(words[i], i != placeholder));
  }
  plan.args = leadingArgs(how);
  std::string display =
      base::joinWords(plan.args) + " --tag " + jobLine(how, liveLine(how, shown)) + " :::";
  plan.args.insert(plan.args.end(), {"--tag", jobLine(how, liveLine(how, run)), ":::"});
  const size_t lineTemplate = quotedBytes(jobLine(how, liveLine(how, run)));
  for (const auto& h : hosts) {
    plan.args.push_back(h.resolved);
    display.append(" ").append(displayWord(h.resolved, false));
    plan.jobBytes.push_back(lineTemplate + quotedBytes(h.resolved));
  }
  plan.display.push_back("Command: parallel " + display);
}

// The shared form with copies of the output or its heads kept for --junit:
// each job takes its target ({1}, which tags its lines as --tag would) and,
// as its next arguments, the name of its files and its position in the
// fleet, where the capture needs them; too many for one command line,
// parallel reads the target and the first of the others from two files of
// NUL-ended records.
void planSharedCaptured(const std::vector<hostInfo>& hosts, const std::vector<std::string>& words,
                        size_t placeholder, const dispatchOptions& how, parallelPlan& plan) {
  const outputCapture& capture = *how.capture;
  const bool named = capture.copies(), numbered = capture.keeps();
  const std::string nameWord = named ? "{2}" : "-", indexWord = named ? "{3}" : "{2}";
  const captureFrame frame = captureFrameFor(capture, nameWord, numbered ? indexWord : "");
  plan.args = leadingArgs(how);
  const size_t afterLeading = plan.args.size();
  plan.args.insert(plan.args.end(), {"--tagstring", "{1}"});
  if (how.live) plan.args.emplace_back(kLiveHead);
  plan.args.push_back(frame.head);
  plan.args.push_back("zembo");
  std::string shown = base::joinWords(plan.args);
  size_t lineTemplate = std::string_view("zembo").size() + frame.head.size() + 1;
  for (size_t i = 0; i < words.size(); ++i) {
    const bool target = i == placeholder;
    plan.args.push_back(target ? "{1}" : shellWord(words[i]));
    shown.append(" ").append(target ? std::string("{1}") : displayWord(words[i], true));
    if (!target) lineTemplate += 1 + plan.args.back().size();
  }
  plan.args.push_back(frame.tail);
  shown += " " + frame.tail;
  lineTemplate += 1 + frame.tail.size();
  if (how.live) {
    plan.args.emplace_back(kLiveTail);
    shown += " " + std::string(kLiveTail);
    lineTemplate += kLiveHead.size() + kLiveTail.size() + 2;
  }
  // The columns after the targets, and the bytes each job's line takes.
  std::vector<std::vector<std::string>> columns;
  if (named) columns.push_back(outputFilesOf(hosts));
  if (numbered) {
    columns.emplace_back();
    for (size_t i = 0; i < hosts.size(); ++i) {
      columns.back().push_back(std::to_string(how.firstIndex + i));
    }
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    size_t bytes = lineTemplate + 1 + quotedBytes(hosts[i].resolved);
    for (const auto& column : columns) bytes += 2 * (1 + quotedBytes(column[i]));
    plan.jobBytes.push_back(bytes);
  }
  std::vector<std::string> argv = {"parallel"};
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  argv.push_back(":::");
  for (const auto& h : hosts) argv.push_back(h.resolved);
  for (const auto& column : columns) {
    argv.push_back(":::+");
    argv.insert(argv.end(), column.begin(), column.end());
  }
  if (!fitsOneExec(argv, how.env ? *how.env : base::environment::current())) {
    plan.args.insert(plan.args.begin() + static_cast<long>(afterLeading), "--null");
    for (size_t i = 0; i < hosts.size(); ++i) {
      plan.liveTargets += hosts[i].resolved + '\0';
      plan.liveLines += columns[0][i] + '\0';
      if (columns.size() > 1) plan.liveMore += columns[1][i] + '\0';
    }
    std::string files = " :::: TARGETS";
    if (named) files += " ::::+ FILE-NAMES";
    if (numbered) files += " ::::+ POSITIONS";
    plan.display.push_back("Command: parallel " + shown + files);
    return;
  }
  plan.args.assign(argv.begin() + 1, argv.end());
  shown += " :::";
  for (const auto& h : hosts) shown.append(" ").append(displayWord(h.resolved, false));
  for (const auto& column : columns) shown.append(" :::+ ").append(base::joinWords(column));
  plan.display.push_back("Command: parallel " + shown);
}

void planShared(const std::vector<hostInfo>& hosts, const std::vector<std::string>& zemboFlags,
                const std::vector<std::string>& commandArgs, const dispatchOptions& how,
                parallelPlan& plan) {
  // parallel joins the command words with blanks and hands them to a shell,
  // so each is quoted; the placeholder must stay bare, and the targets after
  // ":::" parallel quotes itself when it puts them in.
  std::vector<std::string> words = zemboFlags;
  words.push_back("{}");
  words.insert(words.end(), commandArgs.begin(), commandArgs.end());
  if (how.workers) return planSharedOnWorkers(hosts, words, zemboFlags.size(), how, plan);
  if (how.capture && how.capture->any()) {
    return planSharedCaptured(hosts, words, zemboFlags.size(), how, plan);
  }

  plan.args = leadingArgs(how);
  plan.args.push_back("--tag");
  if (how.live) plan.args.emplace_back(kLiveHead);
  plan.args.push_back("zembo");
  std::string shown = base::joinWords(plan.args);
  size_t lineTemplate = std::string_view("zembo").size();
  for (size_t i = 0; i < words.size(); ++i) {
    bool placeholder = i == zemboFlags.size();
    plan.args.push_back(placeholder ? words[i] : shellWord(words[i]));
    shown.append(" ").append(displayWord(words[i], !placeholder));
    if (!placeholder) lineTemplate += 1 + plan.args.back().size();
  }
  if (how.live) {
    plan.args.emplace_back(kLiveTail);
    shown += " " + std::string(kLiveTail);
    lineTemplate += kLiveHead.size() + kLiveTail.size() + 2;
  }
  for (const auto& h : hosts) plan.jobBytes.push_back(lineTemplate + 1 + quotedBytes(h.resolved));
  std::vector<std::string> argv = {"parallel"};
  argv.insert(argv.end(), plan.args.begin(), plan.args.end());
  argv.push_back(":::");
  for (const auto& h : hosts) argv.push_back(h.resolved);
  if (!fitsOneExec(argv, how.env ? *how.env : base::environment::current())) {
    // Too many targets for one command line: parallel reads them, one a line.
    plan.args.insert(plan.args.end(), {"::::", "-"});
    for (const auto& h : hosts) plan.input += h.resolved + "\n";
    plan.display.push_back("Command: parallel " + shown + " :::: -");
    return;
  }
  plan.args.assign(argv.begin() + 1, argv.end());
  shown += " :::";
  for (const auto& h : hosts) shown.append(" ").append(displayWord(h.resolved, false));
  plan.display.push_back("Command: parallel " + shown);
}

// How a job gets its host's become password. Each job gets its own and no
// other: here from the run's password socket, by the job's position, with
// the words that start zembo with it; on workers from a variable of the
// stage's file, which the job's shell reads but does not export, so only
// the job's own reaches zembo.
std::string passwordSource(const hostInfo& host, size_t index, const dispatchOptions& how,
                           parallelPlan& plan) {
  if (how.workers) {
    std::string variable = std::string(kPassVariable) + std::to_string(index);
    plan.env.emplace_back(variable, host.becomePass);
    return "ZEMBO_VAL_SUDO_PASS=\"$" + variable + "\" ";
  }
  plan.passwords.emplace(index, host.becomePass);
  return shellWord(how.helper) + " " + kBecomePassMode + " " + shellWord(how.passwordSocket) + " " +
         std::to_string(index) + " ";
}

// "{ echo '=== target ==='; [ZEMBO_VAL_SUDO_PASS=...] zembo ...; }", as run and
// as shown; a live line is the command alone, its output tagged by parallel.
std::pair<std::string, std::string> hostLine(const hostInfo& host, size_t index,
                                             const std::vector<std::string>& zemboFlags,
                                             const std::vector<std::string>& commandArgs,
                                             const dispatchOptions& how, parallelPlan& plan) {
  const bool live = how.live || (how.capture && how.capture->gathers());
  std::vector<std::string> words = {"zembo"};
  words.insert(words.end(), zemboFlags.begin(), zemboFlags.end());
  words.insert(words.end(), host.flags.begin(), host.flags.end());
  words.push_back(host.resolved);
  words.insert(words.end(), commandArgs.begin(), commandArgs.end());

  std::string head = live ? "" : "{ echo '=== " + escapeQuotes(host.resolved) + " ==='; ";
  std::string tail = live ? "" : "; }";
  std::string run, shown;
  if (!host.becomePass.empty()) {
    run += passwordSource(host, index, how, plan);
    shown += "ZEMBO_VAL_SUDO_PASS=*** ";
  }
  run += shellJoin(words);
  shown += joinDisplay(words);
  if (how.capture) {
    const std::string file = shellWord(outputFileOf(host));
    run = captureCommand(run, *how.capture, file, index);
    shown = captureCommand(shown, *how.capture, file, index);
  }
  return {jobLine(how, liveLine(how, head + run + tail)),
          jobLine(how, liveLine(how, head + shown + tail))};
}

void planPerHost(const std::vector<hostInfo>& hosts, const std::vector<std::string>& zemboFlags,
                 const std::vector<std::string>& commandArgs, const dispatchOptions& how,
                 parallelPlan& plan) {
  plan.perHost = true;
  plan.args = leadingArgs(how);
  if (how.live) plan.args.insert(plan.args.end(), {"--null", "--tagstring", "{1}", "eval", "{2}"});
  plan.display.push_back("Commands:");
  for (size_t i = 0; i < hosts.size(); ++i) {
    auto [run, shown] = hostLine(hosts[i], how.firstIndex + i, zemboFlags, commandArgs, how, plan);
    // A line read from standard input is the job as it stands; one put into
    // "eval {2}", or sent to a worker, is quoted first.
    plan.jobBytes.push_back(how.live || how.workers ? quotedBytes(run) : run.size());
    if (how.live) {
      plan.liveTargets += hosts[i].resolved + '\0';
      plan.liveLines += run + '\0';
    } else {
      if (i > 0) plan.input += '\n';
      plan.input += run;
    }
    plan.display.push_back("  " + shown);
  }
}

}  // namespace

uniqueHosts dropDuplicates(const std::vector<hostInfo>& hosts) {
  uniqueHosts kept;
  // What a run of the record is made of, each part ended by a NUL, which
  // none of them holds, to the record that first had it.
  std::map<std::string, const hostInfo*> seen;
  for (const auto& h : hosts) {
    std::string key = h.resolved + '\0' + h.becomePass + '\0';
    for (const auto& flag : h.flags) key += flag + '\0';
    auto [first, added] = seen.emplace(std::move(key), &h);
    if (added) {
      kept.hosts.push_back(h);
      continue;
    }
    const std::string& name = h.name.empty() ? h.resolved : h.name;
    kept.display.push_back("Skipping duplicate: " +
                           (name == h.resolved ? name : name + " (" + h.resolved + ")"));
    const std::string& earlier =
        first->second->name.empty() ? first->second->resolved : first->second->name;
    kept.notices.push_back("host " + base::goQuote(name) + " not run: the same target (" +
                           h.resolved + ") and options as " + base::goQuote(earlier));
  }
  return kept;
}

parallelPlan planDispatch(const std::vector<hostInfo>& hosts,
                          const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs, const dispatchOptions& how) {
  parallelPlan plan;
  bool perHost = how.capture && how.capture->gathers();
  for (const auto& h : hosts) perHost = perHost || h.hasOwnOptions();
  stagedWords words{zemboFlags, commandArgs};
  if (how.workers) {
    plan.workers = *how.workers;
    if (how.workers->directory) words = wordsForStage(zemboFlags, commandArgs);
  }
  if (perHost) {
    planPerHost(hosts, words.zemboFlags, words.commandArgs, how, plan);
  } else {
    planShared(hosts, words.zemboFlags, words.commandArgs, how, plan);
  }
  return plan;
}

}  // namespace kestrane
