// The check that every target of a fleet run can go on zembo's command line
// as a host: an inventory fed by someone else must not hand zembo an option
// (a name beginning with "-"), split the line parallel runs (a line break) or
// read as one of parallel's separators (":::", "::::", ...).
#pragma once

#include <vector>

#include "base/error.h"
#include "kestrane/inventory/host_info.h"
#include "kestrane/inventory/inventory_step.h"

namespace kestrane {

// `found` and `hosts` side by side, as derived from each other. One error that
// names every offending host, or none; a fleet with a bad entry runs nothing.
base::maybeError checkTargets(const std::vector<inventoryHost>& found,
                              const std::vector<hostInfo>& hosts);

}  // namespace kestrane
