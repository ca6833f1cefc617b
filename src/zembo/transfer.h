// Copying the local directory of a run into the work directory on the host,
// as a tar archive streamed through a pipe into the far side's `tar`.
#pragma once

#include <string>

#include "base/error.h"
#include "zembo/config.h"

namespace zembo {

// The whole transfer; errors begin with "copy failed: ".
base::maybeError copyToRemote(const config& cfg, const std::string& remoteDir);

}  // namespace zembo
