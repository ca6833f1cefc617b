/*
 * Looks for a part of each host that base::hostProblem objects to, trying its name, two inventory
 * variables and the resolved target in that order, and joins the first problem of each bad host
 * into one error.
 */
#include "kestrane/target_check.h"

#include <optional>
#include <string>

#include "base/host_check.h"
#include "base/shell_quote.h"

namespace kestrane {

namespace {

// The first part of one target that cannot be used, with the reason.
std::optional<std::string> targetProblem(const inventoryHost& found, const hostInfo& host) {
  if (auto problem = base::hostProblem(found.name)) return "name " + *problem;
  for (const char* variable : {"ansible_host", "ansible_user"}) {
    if (!found.vars) break;
    auto it = found.vars->find(variable);
    // A variable that is absent or gives no string is passed over, not reported.
    const std::string* text = it == found.vars->end() ? nullptr : it->second.asString();
    if (!text) continue;
    if (auto problem = base::hostProblem(*text)) return std::string(variable) + " " + *problem;
  }
  if (auto problem = base::hostProblem(host.resolved)) {
    return "target " + base::goQuote(host.resolved) + " " + *problem;
  }
  return std::nullopt;
}

}  // namespace

base::maybeError checkTargets(const std::vector<inventoryHost>& found,
                              const std::vector<hostInfo>& hosts) {
  std::string message;
  // The lists are paired by position: hosts[i] must belong to found[i], and entries beyond the
  // shorter list are not checked.
  for (size_t i = 0; i < found.size() && i < hosts.size(); ++i) {
    auto problem = targetProblem(found[i], hosts[i]);
    if (!problem) continue;
    if (!message.empty()) message += "; ";
    message += "invalid host " + base::goQuote(found[i].name) + ": " + *problem;
  }
  if (message.empty()) return std::nullopt;
  return base::error(message);
}

}  // namespace kestrane
