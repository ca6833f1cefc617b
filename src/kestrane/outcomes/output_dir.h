// The directory of --output-dir, opened once for the whole run: made when
// missing (0700, only for the user), else taken only when it is the user's
// own and no one else may write to it, so no other user can put a link or a
// file where a host's output is written. The jobs make their files through
// the open directory (see stream_copy.h), not through its path, which may
// change under the run. Each host's files of an earlier run are removed
// before it runs again, so that its new files are new files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace kestrane {

// The directory, open at a descriptor the jobs inherit (never 0 to 3, which
// their lines use); an error when it cannot be made or opened, is no
// directory, or is not the user's alone.
base::result<base::uniqueFd> openOutputDir(const std::string& dir);

// Removes NAME.out and .err of the names (each one that safeFileName gave)
// in the open directory; files of other hosts stay. `dir` names it in an
// error.
base::maybeError removeOutputFiles(int dirFd, const std::string& dir,
                                   const std::vector<std::string>& names);

}  // namespace kestrane
