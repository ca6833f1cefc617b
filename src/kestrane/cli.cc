// A fleet run: split, allow list, inventory, host options, dispatch. Every
// fatal error ends it with status 1 before parallel starts; afterwards the
// status is parallel's.
#include "kestrane/cli.h"

#include <iostream>

#include "base/version.h"
#include "kestrane/allow_list.h"
#include "kestrane/argv_split.h"
#include "kestrane/dispatch_plan.h"
#include "kestrane/host_options.h"
#include "kestrane/identity_check.h"
#include "kestrane/inventory_step.h"
#include "kestrane/parallel_run.h"
#include "kestrane/progress.h"
#include "kestrane/target_check.h"

namespace kestrane {

namespace {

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
    "\n"
    "All other flags (e.g., --dry-run, --sudo) are passed through to zembo.\n"
    "\n"
    "Examples:\n"
    "  kestrane all -- uname -a\n"
    "  kestrane proxy ./deploy/install\n"
    "  kestrane --dry-run proxy website ./deploy/install --verbose\n"
    "  kestrane 'web:&prod' -- systemctl restart app\n";

int fail(const base::error& err) {
  std::cerr << "Error: " << err.message() << "\n" << std::flush;
  return 1;
}

std::string joinBlank(const std::vector<hostInfo>& hosts) {
  std::string out;
  for (const auto& h : hosts) out += (out.empty() ? "" : " ") + h.resolved;
  return out;
}

int runFleet(const argvSplit& split, bool verbose) {
  if (auto notAKey = checkIdentities(split.zemboFlags)) return fail(*notAKey);
  auto allow = loadAllowPatterns(split.scriptPath);
  if (!allow) return fail(allow.err());
  std::string summary = allowListSummary(*allow, split.scriptPath);
  if (!summary.empty()) progress(verbose, summary);

  progress(verbose, "Loading Ansible inventory...");
  hostLookup found = lookupHosts(split.pattern);
  progress(verbose, found.display);
  if (found.failure) return fail(*found.failure);
  std::vector<hostInfo> derived;
  for (const auto& h : found.hosts) {
    derivedHost d = deriveHost(h.name, h.vars ? &*h.vars : nullptr, allow->allowPatterns);
    progress(verbose, d.display);
    derived.push_back(std::move(d.host));
  }
  if (auto invalid = checkTargets(*found, hosts)) return fail(*invalid);

  uniqueHosts unique = dropDuplicates(derived);
  progress(verbose, unique.display);
  const std::vector<hostInfo>& hosts = unique.hosts;
  progress(verbose, "Running on " + std::to_string(hosts.size()) + " host(s): " + joinBlank(hosts));
  parallelPlan plan = planDispatch(hosts, split.zemboFlags, split.commandArgs);
  progress(verbose, plan.display);
  auto status = runParallel(plan);
  if (!status) return fail(status.err());
  return *status;
}

}  // namespace

int runCli(const std::vector<std::string>& args) {
  const std::string first = args.empty() ? "" : args[0];
  if (first == "--version" || first == "-V") {
    std::cout << "kestrane " << base::version << "\n" << std::flush;
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::cerr << kUsage << std::flush;
    return 0;
  }
  const bool verbose = first == "--verbose" || first == "-v";
  std::vector<std::string> rest(args.begin() + (verbose ? 1 : 0), args.end());
  if (rest.size() < 2) {
    std::cerr << kUsage << std::flush;
    return 1;
  }
  auto split = splitArgs(rest);
  if (!split) return fail(split.err());
  return runFleet(*split, verbose);
}

}  // namespace kestrane
