// Wires the three inventory operations together in the order of a run.
#include "kestrane/inventory_step.h"

#include "base/join.h"
#include "base/shell_quote.h"
#include "kestrane/inventory.h"
#include "kestrane/progress.h"

namespace kestrane {

namespace {

// The listed variables of a host, else those of "--host" when it has any.
std::optional<hostVars> varsOf(const AnsibleInventory& inv, const std::string& host, bool verbose) {
  auto it = inv.Hostvars.find(host);
  if (it != inv.Hostvars.end() && it->second) return it->second;
  auto vars = getHostVars(host);
  if (!vars || vars->empty()) return std::nullopt;
  progress(verbose, "  " + host + ": not in _meta.hostvars, using ansible-inventory --host");
  return *vars;
}

}  // namespace

base::result<std::vector<inventoryHost>> lookupHosts(const std::string& pattern, bool verbose) {
  progress(verbose, "Loading Ansible inventory...");
  // The two look-ups are independent: both run at once, and both are waited
  // for before either result is used, so the inventory's error comes first.
  auto listing = startInventoryList();
  if (!listing) return listing.err();
  auto resolving = startPatternResolution(pattern);
  auto inv = finishInventoryList(listing);
  auto resolved = finishPatternResolution(resolving);
  if (!inv) return inv.err();
  progress(verbose, "Pattern: " + pattern);

  std::vector<std::string> names;
  if (resolved) {
    names = std::move(*resolved);
  } else {
    progress(verbose, "Pattern resolution failed: " + resolved.err().message());
  }
  if (names.empty()) {
    return base::error("no inventory match for " + base::goQuote(pattern) +
                       " (use zembo directly for ad-hoc hosts)");
  }
  progress(verbose, "Inventory hosts: " + base::joinWords(names));

  std::vector<inventoryHost> hosts;
  for (const auto& name : names) hosts.push_back({name, varsOf(*inv, name, verbose)});
  return hosts;
}

}  // namespace kestrane
