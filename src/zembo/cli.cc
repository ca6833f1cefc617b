#include "zembo/cli.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

#include "base/host_check.h"
#include "base/join.h"
#include "base/path.h"
#include "base/shell_quote.h"
#include "base/user_name_check.h"
#include "base/version.h"
#include "zembo/inputs/options.h"
#include "zembo/inputs/project_file.h"
#include "zembo/inputs/time_limits.h"
#include "zembo/outcome/outcome.h"
#include "zembo/run.h"
#include "zembo/stops/run_stop.h"

namespace zembo {

namespace {

// The command words after the host, a first "--" dropped.
std::string commandAfterHost(const std::vector<std::string>& positionals) {
  auto first = positionals.begin() + 1;
  if (first != positionals.end() && *first == "--") ++first;
  return base::joinWords({first, positionals.end()});
}

// A password given as "--env SUDO_PASS=..." stands in /proc/<pid>/cmdline,
// which every user of the machine can read, for as long as the run lasts.
void warnOfPasswordOnCommandLine(const std::vector<std::string>& cliEnv) {
  for (const auto& entry : cliEnv) {
    constexpr std::string_view kPassword = "SUDO_PASS=";
    if (!entry.starts_with(kPassword) || entry.size() == kPassword.size()) continue;
    std::cerr << "zembo: warning: --env SUDO_PASS=... shows the password to every user of this "
                 "machine in the process list; set ZEMBO_VAL_SUDO_PASS instead\n"
              << std::flush;
    return;
  }
}

// An --ssh-option that ssh could not read as one "-o KEY=VALUE".
std::optional<std::string> badSshOption(const std::vector<std::string>& sshOptions) {
  for (const auto& option : sshOptions) {
    size_t eq = option.find('=');
    if (eq == 0 || eq == std::string::npos) return option;
  }
  return std::nullopt;
}

// sudo's "-u" and the ACL entry that opens the work directory to that user
// take the user as a plain name, whether the command line or the project
// file gave it.
base::maybeError checkSudoUser(const std::string& user) {
  if (user.empty()) return std::nullopt;
  auto problem = base::userNameProblem(user);
  if (!problem) return std::nullopt;
  return base::error("invalid sudo user " + base::goQuote(user) + ": " + *problem);
}

// The word in the script's or the command's place that is one of our
// options: "web1 --timeout 5 ./deploy.sh" would copy the current directory
// and run "bash ./--timeout" there. After a "--" every word is the command's.
std::optional<std::string> optionAfterHost(const std::vector<std::string>& positionals) {
  if (positionals.size() < 2 || positionals[1] == "--") return std::nullopt;
  if (isOptionWord(positionals[1])) return positionals[1];
  return std::nullopt;
}

// A host that never answered reads the same at whichever step ssh found it
// out first: "cannot reach web1: ssh: connect to host web1 port 22: ...".
base::error unreachableError(const std::string& host, const base::error& failed,
                             const std::string& sshLine) {
  // A step that captured ssh's answer carries it after the status.
  constexpr std::string_view kStatus = "exit status 255: ";
  const std::string& message = failed.message();
  const size_t at = message.find(kStatus);
  std::string why = sshLine.empty() ? "ssh exited with status 255" : sshLine;
  if (at != std::string::npos) {
    std::string answer = message.substr(at + kStatus.size());
    answer.erase(answer.find_last_not_of("\r\n") + 1);
    if (!answer.empty()) why = answer.substr(answer.find_last_of('\n') + 1);
  }
  return base::error::withStatus("cannot reach " + host + ": " + why, *failed.childStatus());
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a stopped run ends with: its message and exit status, kept as a
// child's would be, and its outcome noted.
base::error stopError(runStop& stop, const config& cfg, runRecord& record) {
  const int status = stopExitStatus(stop.cause(), stop.signal());
  if (stop.cause() == stopCause::timeLimit) {
    record.noteRunEnd(runEnd::timedOut);
    return base::error::withStatus("timed out after " + durationText(cfg.timeout),
                                   base::exitStatus::exited(status));
  }
  record.noteRunEnd(runEnd::interrupted);
  const char* name = sigabbrev_np(stop.signal());
  return base::error::withStatus("interrupted by SIG" + std::string(name ? name : "?"),
                                 base::exitStatus::exited(status));
}

}  // namespace

base::result<invocation> chooseForm(const options& opts, bool separatorSeen) {
  const auto& pos = opts.positionals;
  invocation form;
  if (!opts.dir.empty() || separatorSeen) {
    if (pos.size() < 2) return base::error("usage");
    form.host = pos[0];
    form.localDir = opts.dir;
    form.command = form.dryRunCommand = commandAfterHost(pos);
    return form;
  }
  if (pos.size() == 1) {
    form.host = pos[0];
    form.localDir = std::string(".");  // not the bare literal: GCC 12 warns of an overlap
    return form;
  }
  if (pos.empty()) return base::error("usage");
  form.host = pos[0];
  form.localDir = base::dirName(pos[1]);
  std::string script = base::baseName(pos[1]);
  std::string args = base::joinWords({pos.begin() + 2, pos.end()});
  form.command = std::string("bash ./") + script;
  form.dryRunCommand = script;
  if (pos.size() > 2) {
    form.command += " " + args;
    form.dryRunCommand += " " + args;
  }
  return form;
}

config buildConfig(const options& opts, const invocation& form, const configFile& file) {
  config cfg;
  static_cast<givenSettings&>(cfg) = opts;
  static_cast<invocation&>(cfg) = form;
  cfg.sudo = opts.sudo || file.Sudo;
  cfg.sudoUser = mergeStrings(opts.sudoUser, file.SudoUser);
  cfg.acceptNewSSHKeys = file.AcceptNewSSHKeys.value_or(true) && !opts.noAcceptNewSSHKeys;
  cfg.quantumWarn = file.QuantumWarn.value_or(true) && !opts.noQuantumWarn;
  cfg.oneConnection = opts.oneConnection || file.OneConnection.value_or(false);
  cfg.exclude = mergeExcludes(file.Exclude, opts.exclude);
  cfg.include = file.Include;
  cfg.env = file.Env;
  cfg.beforeCmd = mergeStrings(opts.before, file.Before);
  cfg.beforeOnly = opts.beforeOnly || file.BeforeOnly;
  cfg.dryRunAllow = file.DryRunAllow;
  cfg.dryRunRegexAllow = file.DryRunRegexAllow;
  return cfg;
}

base::maybeError setTimeLimits(config& cfg, const options& opts, const configFile& file) {
  const std::string connect = mergeStrings(opts.connectTimeout, file.ConnectTimeout);
  if (!connect.empty()) {
    auto seconds = parseConnectTimeout(connect);
    if (!seconds) return seconds.err().wrap("config error: connect-timeout: ");
    cfg.connectTimeout = *seconds;
  }
  cfg.timeout = mergeStrings(opts.timeout, file.Timeout);
  if (!cfg.timeout.empty()) {
    auto limit = parseDuration(cfg.timeout);
    if (!limit) return limit.err().wrap("config error: timeout: ");
    cfg.timeLimit = *limit;
  }
  return std::nullopt;
}

int zemboMain(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const auto startedAt = std::chrono::system_clock::now();
  runRecord record(outcomeWanted());
  const bool separatorSeen = std::find(args.begin(), args.end(), "--") != args.end();
  auto opts = parseOptions(args);
  if (!opts) {
    const std::string& message = opts.err().message();
    if (isRefusedValue(message)) {
      std::cerr << "zembo: " << message << "\n" << kUsageHint << "\n";
    } else {
      std::cerr << usageText() << message << "\n";
    }
    return 2;
  }
  if (opts->help) {
    std::cerr << usageText();
    return 0;
  }
  if (opts->version) {
    std::cout << "zembo " << base::version << "\n" << std::flush;
    return 0;
  }
  if (auto misplaced = optionAfterHost(opts->positionals)) {
    std::cerr << "zembo: options go before the host: " << *misplaced << " after "
              << opts->positionals[0] << "\n"
              << kUsageHint << "\n";
    return 2;
  }
  auto form = chooseForm(*opts, separatorSeen);
  if (!form) {
    std::cerr << usageText();
    return 1;
  }
  // A host that reads as an option, or one that would split a line, goes nowhere.
  if (auto problem = base::hostProblem(form->host)) {
    std::cerr << "zembo: invalid host " << base::goQuote(form->host) << ": " << *problem << "\n";
    return 1;
  }
  if (auto bad = badSshOption(opts->sshOptions)) {
    std::cerr << "zembo: invalid --ssh-option " << base::goQuote(*bad) << ": want KEY=VALUE\n";
    return 1;
  }
  warnOfPasswordOnCommandLine(opts->cliEnv);
  auto file = loadConfigFile(form->localDir, opts->strict);
  if (!file) {
    std::cerr << "zembo: " << file.err().message() << "\n";
    writeOutcome(record, form->host, file.err(), startedAt, secondsSince(start));
    return 1;
  }
  dropCommandsRunForFleet(*file);
  config cfg = buildConfig(*opts, *form, *file);
  if (auto bad = setTimeLimits(cfg, *opts, *file)) {
    std::cerr << "zembo: " << bad->message() << "\n";
    writeOutcome(record, form->host, bad, startedAt, secondsSince(start));
    return 1;
  }
  if (auto bad = checkSudoUser(cfg.sudoUser)) {
    std::cerr << "zembo: " << bad->message() << "\n";
    writeOutcome(record, form->host, bad, startedAt, secondsSince(start));
    return 1;
  }
  runStop stop(cfg.timeLimit);
  auto failed = run(cfg, record);
  if (stop.cause() != stopCause::none) failed = stopError(stop, cfg, record);
  // A connection that timed out says so with the host and the limit already.
  if (failed && classifyOutcome(record.facts(), failed) == "unreachable" &&
      !failed->message().starts_with("connection to ")) {
    failed = unreachableError(cfg.host, *failed, record.lastStderrLine());
  }
  std::cout << std::flush;
  if (failed) std::cerr << "zembo: " << failed->message() << "\n" << std::flush;
  writeOutcome(record, form->host, failed, startedAt, secondsSince(start));
  if (!failed) return 0;
  return failed->childStatus() ? failed->childStatus()->passOn() : 1;
}

}  // namespace zembo
