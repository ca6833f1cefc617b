// The directory of --output-dir: made when missing (0700, only for the user),
// and each host's files of an earlier run removed before it runs again, so
// that its new files are new files, not writes through what stood there.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

// Makes DIR when it is missing; an error when it cannot, or it is no directory.
base::maybeError makeOutputDir(const std::string& dir);

// Removes DIR/<target>.out and .err of the targets (see safeFileName); files
// of other hosts stay.
base::maybeError removeOutputFiles(const std::string& dir, const std::vector<std::string>& targets);

}  // namespace kestrane
