// Wires the three inventory operations together in the order of a run.
#include "kestrane/inventory/inventory_step.h"

#include "base/join.h"
#include "base/shell_quote.h"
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
  auto resolving = startPatternResolution(pattern);
  auto inv = finishInventoryList(listing);
  auto resolved = finishPatternResolution(resolving);
  if (!inv) {
    found.failure = inv.err();
    return found;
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

  for (const auto& name : names) found.hosts.push_back({name, varsOf(*inv, name, found.display)});
  return found;
}

}  // namespace kestrane
