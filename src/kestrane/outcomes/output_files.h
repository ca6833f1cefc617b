// The names of the files a host's output goes to: its own files in the
// directory of --output-dir, and the files of --gather in the run's
// directory.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane {

// The target as one file name: "%", "/" and bytes below 0x20 or 0x7f as
// "%XX" (upper-case hex), so that two targets never share a file.
std::string safeFileName(const std::string& target);

// The file of --gather for a stream (".out" or ".err") of the host at `index`.
std::string gatheredPath(const std::string& gatherDir, size_t index, const std::string& stream);

}  // namespace kestrane
