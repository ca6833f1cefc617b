// Wires the three inventory operations together in the order of a run.
#include "kestrane/inventory/inventory_step.h"

#include "base/join.h"
#include "base/shell_quote.h"
#include "kestrane/inventory/config_defaults.h"
#include "kestrane/inventory/inventory.h"

namespace kestrane {

namespace {

// The listed variables of a host, else, for an output without _meta (an
// inventory program of its own), those of "--host" when it has any.
std::optional<hostVars> varsOf(const ansibleInventory& inv, const std::string& host,
                               progressLines& display) {
  auto it = inv.Hostvars.find(host);
  if (it != inv.Hostvars.end() && it->second) return it->second;
  if (inv.hasMeta) return std::nullopt;
  auto vars = getHostVars(host);
  if (!vars || vars->empty()) return std::nullopt;
  display.push_back("  " + host + ": not in _meta.hostvars, using ansible-inventory --host");
  return *vars;
}

// One error for every setting of the configuration that is refused.
base::maybeError refusedSettings(const ansibleConfig& config) {
  if (config.refusals.empty()) return std::nullopt;
  std::string message;
  for (const auto& reason : config.refusals) {
    message += (message.empty() ? "" : "; ") + ("refused Ansible setting " + reason);
  }
  return base::error(message);
}

}  // namespace

hostLookup lookupHosts(const std::string& pattern) {
  hostLookup found;
  // The two look-ups are independent: both run at once, and both are waited
  // for before either result is used, so the inventory's error comes first.
  auto listing = startInventoryList();
  if (!listing) {
    found.failure = listing.err();
    return found;
  }
  std::optional<base::result<base::child>> dumping;
  if (ansibleConfigPresent()) dumping.emplace(startConfigDump());
  auto resolving = startPatternResolution(pattern);
  auto inv = finishInventoryList(listing);
  auto resolved = finishPatternResolution(resolving);
  std::optional<base::result<ansibleConfig>> config;
  if (dumping) config = finishConfigDump(*dumping);
  if (!inv) {
    found.failure = inv.err();
    return found;
  }
  if (config && !*config) {
    found.failure = config->err();
    return found;
  }
  if (config) {
    found.config = std::move(**config);
    found.display = configDisplay(found.config);
    if ((found.failure = refusedSettings(found.config))) return found;
  }
  found.display.push_back("Pattern: " + pattern);

  std::vector<std::string> names;
  if (resolved) {
    names = std::move(*resolved);
  } else {
    found.display.push_back("Pattern resolution failed: " + resolved.err().message());
  }
  if (names.empty()) {
    found.failure = base::error("no inventory match for " + base::goQuote(pattern) +
                                " (use zembo directly for ad-hoc hosts)");
    return found;
  }
  found.display.push_back("Inventory hosts: " + base::joinWords(names));

  for (const auto& name : names) {
    inventoryHost host{name, varsOf(*inv, name, found.display), {}};
    applyConfigDefaults(found.config, host);
    if (!host.configured.empty()) {
      std::string taken;
      for (const auto& [variable, source] : host.configured) taken += " " + variable;
      found.display.push_back("  " + name + ": from the Ansible configuration:" + taken);
    }
    found.hosts.push_back(std::move(host));
  }
  return found;
}

}  // namespace kestrane
