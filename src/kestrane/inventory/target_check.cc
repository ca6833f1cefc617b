#include "kestrane/inventory/target_check.h"

#include <optional>
#include <string>

#include "base/host_check.h"
#include "base/shell_quote.h"

namespace kestrane {

namespace {

// Why a text cannot stand among parallel's arguments: it would read as one of
// the separators that start a list of inputs or name a file to read them from.
std::optional<std::string> separatorProblem(const std::string& text) {
  for (const char* separator : {":::", ":::+", "::::", "::::+"}) {
    if (text == separator) return "is GNU parallel's separator " + base::goQuote(text);
  }
  return std::nullopt;
}

// Why a text cannot be used as (a part of) a target.
std::optional<std::string> textProblem(const std::string& text) {
  if (auto problem = base::hostProblem(text)) return problem;
  return separatorProblem(text);
}

// The first part of one target that cannot be used, with the reason.
std::optional<std::string> targetProblem(const inventoryHost& found, const hostInfo& host) {
  if (auto problem = textProblem(found.name)) return "name " + *problem;
  for (const char* variable : {"ansible_host", "ansible_user"}) {
    if (!found.vars) break;
    auto it = found.vars->find(variable);
    const std::string* text = it == found.vars->end() ? nullptr : it->second.asString();
    if (!text) continue;
    if (auto problem = textProblem(*text)) return std::string(variable) + " " + *problem;
  }
  if (auto problem = textProblem(host.resolved)) {
    return "target " + base::goQuote(host.resolved) + " " + *problem;
  }
  return std::nullopt;
}

}  // namespace

base::maybeError checkTargets(const std::vector<inventoryHost>& found,
                              const std::vector<hostInfo>& hosts) {
  std::string message;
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
