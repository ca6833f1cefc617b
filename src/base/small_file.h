// Reading a small configuration file that someone else may have placed: a
// FIFO, a device or a link to one is refused without blocking, and so is a
// file beyond the caller's limit, so a hostile checkout can neither hang the
// program nor make it read without end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace base {

struct smallFileRead {
  std::optional<std::string> text;  // the whole file, when it was read
  bool missing = false;             // the path names nothing (ENOENT)
  int sysError = 0;                 // open(2) or read(2) failed with this errno
  bool failedAtOpen = false;        // ...and it was open(2)
  std::string problem;              // "not a regular file", "larger than 1 MiB"
};

// Opens path with O_NONBLOCK (cleared once it is known to be a regular file,
// links followed) and reads at most maxBytes, a whole number of MiB.
smallFileRead readSmallFile(const std::string& path, size_t maxBytes);

}  // namespace base
