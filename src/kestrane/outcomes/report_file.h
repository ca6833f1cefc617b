// Writing the run report to the file the user named. A regular file (or a
// new one) gets the whole report at once: it is written beside FILE and
// renamed over it. A terminal, a device such as /dev/null or a FIFO, or a
// link to one, is written through and stays what it is; anything else at
// the name (a directory, a link to a regular file, a socket) is refused and
// left as it was.
#pragma once

#include <string>

#include "base/error.h"

namespace kestrane {

base::maybeError writeReportFile(const std::string& path, const std::string& text);

}  // namespace kestrane
