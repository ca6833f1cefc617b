// One complete zembo run from a finished configuration: forwarded values
// prepared, the work directory made and removed, the before command, the
// transfer, the helpers, and the command or the plan of a dry run.
#pragma once

#include "base/error.h"
#include "zembo/inputs/config.h"
#include "zembo/outcome/outcome.h"

namespace zembo {

// No error on success. A failed child's status is kept behind any wrapping.
// The steps note in `record` how far the run got and what its children said.
base::maybeError run(const config& cfg, runRecord& record);

}  // namespace zembo
