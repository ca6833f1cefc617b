// Small files, read and written whole: the one place where both programs
// open files for their text.
//
// Reading a small configuration file that someone else may have placed: a
// FIFO, a device or a link to one is refused without blocking, and so is a
// file beyond the caller's limit, so a hostile checkout can neither hang the
// program nor make it read without end. Files of our own making, and those
// the user names on the command line (a FIFO from `<(...)` included), are
// read to their end as they are.
//
// The head of a file is read from a regular file only, and without
// blocking on anything else at the name.
//
// Writing: a new file made exclusively (nothing may stand at the name, and a
// link there is not followed), a file whose contents are replaced in place,
// or a whole file replaced at once by a rename, so that a reader sees the old
// text or the new one and never a part.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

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

// The whole text of a file of our own or of one the user named, blocking
// until its end; "open PATH: ..." or "read PATH: ..." when it cannot be.
result<std::string> readWholeFile(const std::string& path);

// At most maxBytes from the start of a regular file (links followed);
// nothing when the path cannot be opened or names something else. A read
// that fails ends the text where it stands.
std::optional<std::string> readFileHead(const std::string& path, size_t maxBytes);

// The step of a write that failed ("open", "write", "close", "rename") and
// the errno it failed with.
struct writeFailure {
  std::string_view step;
  int sysError = 0;
};
using maybeWriteFailure = std::optional<writeFailure>;

enum class fileCreation {
  exclusive,        // O_EXCL: fails on anything at the name, links not followed
  replaceContents,  // O_TRUNC: writes into what stands at the name
};

// Writes text to path, made with mode (less the umask) when it is new.
maybeWriteFailure writeNewFile(const std::string& path, std::string_view text, mode_t mode,
                               fileCreation how);

// Writes text to a new 0600 file beside path ("PATH.tmp-XXXXXX"), syncs it
// and renames it over path; the temporary file is removed when a step fails.
maybeWriteFailure replaceFileAtomically(const std::string& path, std::string_view text);

}  // namespace base
