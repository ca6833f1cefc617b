/*
 * Puts the variables of the configuration under a host's own and keeps, for each one it adds, the
 * setting it came from. That record, host.configured, is written as the defaults go in and read
 * later to reword a reason, so the defaults must be applied first. The verbose lines are built
 * from the configuration alone, whatever a host sets itself.
 */
#include "kestrane/inventory/config_defaults.h"

#include "kestrane/inventory/format_value.h"

namespace kestrane {

void applyConfigDefaults(const ansibleConfig& config, inventoryHost& host) {
  if (config.defaults.empty()) return;
  if (!host.vars) host.vars.emplace();
  for (const auto& [name, value] : config.defaults) {
    if (!host.vars->emplace(name, value).second) continue;
    auto source = config.sourceOf.find(name);
    host.configured[name] = source == config.sourceOf.end() ? name : source->second;
  }
}

progressLines configDisplay(const ansibleConfig& config) {
  progressLines lines;
  for (const auto& [name, value] : config.defaults) {
    std::string shown = formatValue(value);
    lines.push_back("Ansible configuration: " + name + "=" + shown + " (" +
                    config.sourceOf.at(name) + ")");
  }
  if (config.forks > 0) {
    lines.push_back("Ansible configuration: --jobs " + std::to_string(config.forks) + " (" +
                    config.forksSource + ")");
  }
  if (config.timeout) {
    lines.push_back("Ansible configuration: --connect-timeout " + std::to_string(*config.timeout) +
                    " (" + config.timeoutSource + ")");
  }
  return lines;
}

std::string nameSettingSource(const inventoryHost& host, const std::string& reason) {
  for (const auto& [name, source] : host.configured) {
    if (!reason.starts_with(name)) continue;
    // The name must end here: with ansible_become configured, a reason about ansible_become_user
    // goes on with '_' and is left as it is.
    const char next = reason.size() > name.size() ? reason[name.size()] : ':';
    if (next == ' ' || next == ':') return source + reason.substr(name.size());
  }
  return reason;
}

}  // namespace kestrane
