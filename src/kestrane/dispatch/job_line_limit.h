// The check that every job's command line fits within GNU parallel's limit.
// parallel stops the whole run at the first job it cannot start ("Command
// line too long"), leaving the hosts after it unrun; the hosts whose lines
// cannot run are refused before parallel starts, so that nothing runs.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "kestrane/inventory/host_info.h"

namespace kestrane {

// The bytes a text takes once parallel has quoted it for bash: a special
// character gains a backslash, a line break becomes "'\n'".
size_t quotedBytes(std::string_view text);

// parallel runs a job as one argument of bash and allows half of the
// kernel's limit for one argument, less its environment `env` and its wrapping.
size_t jobLineLimit(const base::environment& env);

// One error that names every host whose job line (`jobBytes`, side by side
// with `hosts`) passes `limit`, or none.
base::maybeError checkJobLines(const std::vector<hostInfo>& hosts,
                               const std::vector<size_t>& jobBytes, size_t limit);

}  // namespace kestrane
