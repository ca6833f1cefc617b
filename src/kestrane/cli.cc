// A fleet run: split, allow list, inventory, host options, dispatch. Every
// fatal error ends it with status 1 before parallel starts; afterwards the
// status is parallel's.
#include "kestrane/cli.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "base/shell_quote.h"
#include "base/sys_error.h"
#include "base/version.h"
#include "kestrane/argv_split.h"
#include "kestrane/common/verbose.h"
#include "kestrane/dispatch/dispatch_plan.h"
#include "kestrane/fail.h"
#include "kestrane/inventory/allow_list.h"
#include "kestrane/inventory/host_options.h"
#include "kestrane/inventory/host_refusal.h"
#include "kestrane/inventory/identity_check.h"
#include "kestrane/inventory/inventory_step.h"
#include "kestrane/inventory/target_check.h"
#include "kestrane/options.h"
#include "kestrane/outcomes/fleet_report.h"
#include "kestrane/project_commands.h"
#include "kestrane/run.h"
#include "kestrane/sudo_user_check.h"
#include "kestrane/zembo_flags.h"

namespace kestrane {

namespace {

// Written to standard error in each case, --help included, so standard output stays free for what
// a run produces.
constexpr const char* kUsage =
    "Usage:\n"
    "  kestrane [zembo-flags] <specifiers...> <script-path> [script-args...]\n"
    "  kestrane [zembo-flags] <specifiers...> -- <command...>\n"
    "\n"
    "Run zembo commands on multiple hosts in parallel.\n"
    "\n"
    "Specifiers use Ansible's pattern syntax:\n"
    "  - \"all\" - every host in the inventory\n"
    "  - Group name (e.g., proxy) - all hosts in group\n"
    "  - Hostname (e.g., app1) - single inventory host\n"
    "  - Pattern (e.g., 'web:&prod') - intersection of groups\n"
    "  - Literal hostname (e.g., db.example.com) - used as-is if not in inventory\n"
    "\n"
    "Options:\n"
    "  -v, --verbose   Show pattern resolution and host details\n"
    "  -V, --version   Show version\n"
    "  -h, --help      Show this text\n"
    "  --summary       After the run, a table of the hosts that did not succeed\n"
    "  --report FILE   Write a JSON report of the run to FILE (\"-\": standard output)\n"
    "  --retry FILE    Run only the hosts that did not succeed in the report FILE\n"
    "  --jobs N        Run at most N hosts at once\n"
    "  --live          Write each output line at once, tagged with its host\n"
    "  --progress      On a terminal, a status line while the run goes\n"
    "  --workers FILE  Run zembo on the worker machines in FILE (parallel's\n"
    "                  sshlogin format; \":\" is this machine)\n"
    "  --trust-inventory-commands\n"
    "                  Let the inventory's ssh arguments set any ssh option, also\n"
    "                  those that run commands, read files or forward here\n"
    "                  (ProxyCommand, UserKnownHostsFile, LocalForward, ...)\n"
    "  --all-or-nothing  A host that must be refused stops the whole run before\n"
    "                  anything runs (default: the others run)\n"
    "  --canary N      Run the first N hosts alone first; the rest only if all succeed\n"
    "  --batch N[%]    Run the hosts in batches of N (or N% of them), one after another\n"
    "  --max-fail N[%] Start no new host once more than N (or N%) of them failed\n"
    "  --gather        After the run, each distinct output once, under its hosts\n"
    "  --output-dir DIR  Also write each host's output to DIR/<host>.out and .err\n"
    "  --junit FILE    Write a JUnit XML report of the run to FILE\n"
    "  --json          The whole run, with each host's output, as one JSON\n"
    "                  document on standard output, and nothing else there\n"
    "  These options come before all other arguments, in any order.\n"
    "\n"
    "All other flags (e.g., --dry-run, --sudo) are passed through to zembo.\n"
    "\n"
    "Examples:\n"
    "  kestrane all -- uname -a\n"
    "  kestrane proxy ./deploy/install\n"
    "  kestrane --dry-run proxy website ./deploy/install --verbose\n"
    "  kestrane 'web:&prod' -- systemctl restart app\n";

std::string joinBlank(const std::vector<hostInfo>& hosts) {
  std::string out;
  // A host "web1" that resolves to "web1.example.com" reads "web1 (web1.example.com)"; one without
  // a name, or with the same name as its target, shows the target alone.
  for (const auto& h : hosts) {
    // By the inventory name, the target beside where it differs.
    const bool named = !h.name.empty() && h.name != h.resolved;
    out += (out.empty() ? "" : " ") + (named ? h.name + " (" + h.resolved + ")" : h.resolved);
  }
  return out;
}

// The hosts that --retry runs: those whose outcome in the report was not "ok".
std::vector<hostInfo> retryOnly(const std::vector<hostInfo>& hosts, const retryList& retry,
                                const std::string& path, bool verbose) {
  std::vector<hostInfo> kept;
  for (const auto& h : hosts) {
    // A copy in the same order, so batches and canaries still follow the order of the inventory.
    if (retry.failed(h.name, h.resolved)) kept.push_back(h);
  }
  progress(verbose, "Retry: skipping " + std::to_string(hosts.size() - kept.size()) +
                        " host(s) that did not fail in " + path);
  return kept;
}

// Each refused host named on standard error and as its outcome; under --retry
// only those the report lists as not done.
std::vector<hostOutcome> refusedOutcomes(const std::vector<refusedHost>& refused,
                                         const std::optional<retryList>& retry) {
  std::vector<hostOutcome> outcomes;
  for (const auto& r : refused) {
    // A refused host has no resolved target yet, so its name stands in both places of the lookup.
    if (retry && !retry->failed(r.name, r.name)) continue;
    std::cerr << "kestrane: refused host " << base::goQuote(r.name) << ": " << r.reason << "\n";
    // The outcome goes to dispatchFleet with the others, so a refused host is still accounted for
    // although nothing runs on it.
    outcomes.push_back(
        {.target = r.name, .outcome = "refused", .stderrLine = r.reason, .name = r.name});
  }
  std::cerr << std::flush;
  return outcomes;
}

// The fleet-wide settings of Ansible's configuration, each below what the
// command line says: forks as --jobs, timeout as zembo's --connect-timeout
// ahead of the pass-through options, of which zembo takes the last.
void underConfiguration(const ansibleConfig& config, fleetOptions& opts,
                        std::vector<std::string>& zemboFlags) {
  // Zero jobs means that --jobs was not given; a number from the command line is left alone.
  if (opts.jobs == 0 && config.forks > 0) opts.jobs = config.forks;
  if (config.timeout) {
    // Put at the front so that the user's own option comes later: a configured 10 and a given 3
    // become "--connect-timeout 10 --connect-timeout 3", and 3 applies.
    zemboFlags.insert(zemboFlags.begin(), {"--connect-timeout", std::to_string(*config.timeout)});
  }
}

// The project's before command and value commands, once for the fleet; the
// values go to every host's zembo.
base::maybeError runProjectOnce(const argvSplit& split, const fleetOptions& opts,
                                base::environment& jobsEnv) {
  auto cmds = fleetProjectCommands(split.zemboFlags, split.commandArgs, !opts.workersPath.empty());
  if (!cmds) return cmds.err();
  // Without project commands jobsEnv stays as the caller made it.
  if (!cmds->any()) return std::nullopt;
  auto values = runProjectCommands(*cmds, opts.verbose);
  if (!values) return values.err();
  // Reached only after the commands have succeeded, so a failure leaves no partial values in
  // jobsEnv.
  handOverValues(*values, jobsEnv);
  return std::nullopt;
}

// Goes from the command line to the files, the inventory and the single hosts, each step using the
// result of the one before. The project's own commands come last before dispatch, so an error
// found in any earlier step ends the run before they have done anything.
int runFleet(const argvSplit& split, const fleetOptions& opts) {
  // Ends with 2, the status kestraneMain also gives for bad options of its own; the later errors
  // go through fail.
  if (auto typo = checkZemboFlags(split.zemboFlags)) {
    std::cerr << "Error: " << typo->message() << "\n" << std::flush;
    return 2;
  }
  if (auto notAKey = checkIdentities(split.zemboFlags)) return fail(*notAKey);
  if (auto notAName = checkSudoUsers(split.zemboFlags)) return fail(*notAName);
  const bool verbose = opts.verbose;
  std::optional<retryList> retry;
  // Tested before the inventory is loaded, so an unreadable file ends the run early; its content
  // is not looked at here.
  if (!opts.workersPath.empty() && access(opts.workersPath.c_str(), R_OK) != 0) {
    return fail(
        base::errnoError("cannot read workers file " + base::goQuote(opts.workersPath), errno));
  }
  // Must be read before the refusals are handled, since refusedOutcomes already filters by it.
  if (!opts.retryPath.empty()) {
    auto list = readRetryList(opts.retryPath);
    if (!list) return fail(list.err());
    retry = std::move(*list);
  }
  auto allow = loadAllowPatterns(split.scriptPath);
  if (!allow) return fail(allow.err());
  std::string summary = allowListSummary(*allow, split.scriptPath);
  if (!summary.empty()) progress(verbose, summary);

  progress(verbose, "Loading Ansible inventory...");
  hostLookup found = lookupHosts(split.pattern);
  // Shown before the failure is tested, so a verbose run tells what the lookup found even when it
  // then stops.
  progress(verbose, found.display);
  if (found.failure) return fail(*found.failure);
  std::vector<hostOutcome> refused;
  // With --all-or-nothing one refusal ends the run; otherwise the refused hosts become outcomes
  // and the loop below works on the hosts left in found.hosts.
  if (opts.allOrNothing) {
    if (auto all = checkRefusals(found.hosts, opts.trustInventoryCommands)) return fail(*all);
  } else {
    refused = refusedOutcomes(takeRefused(found.hosts, opts.trustInventoryCommands), retry);
  }
  std::vector<hostInfo> derived;
  for (const auto& h : found.hosts) {
    // A host without inventory variables is passed as a null pointer. The pointer leads into
    // found.hosts, which must not change during the call.
    derivedHost d = deriveHost(h.name, h.vars ? &*h.vars : nullptr, allow->allowPatterns);
    progress(verbose, d.display);
    derived.push_back(std::move(d.host));
  }
  // derived has one entry for each of found.hosts, in the same order, at this point. Dropping
  // duplicates first would break that pairing, so the check comes before it.
  if (auto invalid = checkTargets(found.hosts, derived)) return fail(*invalid);

  uniqueHosts unique = dropDuplicates(derived);
  progress(verbose, unique.display);
  // These appear without --verbose too, because a dropped duplicate changes which hosts run.
  for (const auto& notice : unique.notices) std::cerr << "kestrane: " << notice << "\n";
  std::cerr << std::flush;
  std::vector<hostInfo> hosts = std::move(unique.hosts);
  if (retry) hosts = retryOnly(hosts, *retry, opts.retryPath, verbose);
  // This does not end the run: dispatchFleet is still called, with no hosts but with the refused
  // ones.
  if (retry && hosts.empty()) {
    std::cerr << "kestrane: nothing to retry: no host of the pattern failed in " << opts.retryPath
              << "\n"
              << std::flush;
  }
  progress(verbose, "Running on " + std::to_string(hosts.size()) + " host(s): " + joinBlank(hosts));
  // Copies, because the configuration adds to both while opts and split are const; from here on
  // the copies are the ones to use.
  fleetOptions configured = opts;
  std::vector<std::string> zemboFlags = split.zemboFlags;
  underConfiguration(found.config, configured, zemboFlags);
  auto jobsEnv = base::environment::current();
  // With no host left, the project's commands would run for nothing, so they are skipped.
  if (!hosts.empty()) {
    if (auto failed = runProjectOnce(split, configured, jobsEnv)) return fail(*failed);
  }
  return dispatchFleet(
      {hosts, zemboFlags, split.commandArgs, configured, split.pattern, refused, jobsEnv});
}

}  // namespace

// Version is tested before help, so with both options given the version is printed. The fleet
// options have been taken off by then, and splitArgs sees only what is left in rest.
int kestraneMain(const std::vector<std::string>& args) {
  auto opts = parseFleetOptions(args);
  if (!opts) {
    std::cerr << kUsage << "Error: " << opts.err().message() << "\n" << std::flush;
    return 2;
  }
  if (opts->version) {
    std::cout << "kestrane " << base::version << "\n" << std::flush;
    return 0;
  }
  if (opts->help) {
    std::cerr << kUsage << std::flush;
    return 0;
  }
  // A host and a command need at least two words. "-- ls" passes this count but has nothing before
  // the separator, so splitArgs refuses it with its own message.
  if (opts->rest.size() < 2) {
    std::cerr << kUsage << std::flush;
    return 1;
  }
  auto split = splitArgs(opts->rest);
  if (!split) return fail(split.err());
  return runFleet(*split, *opts);
}

}  // namespace kestrane
