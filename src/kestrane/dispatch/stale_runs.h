// Run directories that a killed kestrane left behind (kill -KILL gives it
// no time to remove its own): each run holds a lock on its directory while
// it lives, and marks the directory once it holds it. A new run removes the
// marked directories of our own user under TMPDIR whose lock no one holds;
// one without the mark may be in the making, or belong to a kestrane that
// locks nothing, and stays. Nothing is followed: a link at a name is not a
// run directory, and below one only our own entries are removed.
#pragma once

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace kestrane {

// The name of the mark in a run directory.
inline constexpr const char* kRunLockMark = "lock";

// Locks the new directory `path` for the life of the descriptor and marks it.
base::result<base::uniqueFd> lockRunDirectory(const std::string& path);

// Removes the stale run directories ("kestrane-XXXXXX") in `tmpDir`.
void removeStaleRuns(const std::string& tmpDir);

}  // namespace kestrane
