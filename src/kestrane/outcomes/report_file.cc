/*
 * Chooses how to write a report by what stands at the path. A regular file or a free name goes to
 * replaceWhole, which swaps in the full text; anything else goes to writeThrough, which takes only
 * character devices and FIFOs. Errors come back as values whose message names the path, and
 * nullopt means the report was written.
 */
#include "kestrane/outcomes/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"

namespace kestrane {

namespace {

base::error reportError(const std::string& path, const std::string& why) {
  return base::error("cannot write report " + path + ": " + why);
}

base::maybeError replaceWhole(const std::string& path, const std::string& text) {
  if (auto failed = base::replaceFileAtomically(path, text)) {
    return reportError(path, base::errnoText(failed->sysError));
  }
  return std::nullopt;
}

base::error notRegular(const std::string& path) {
  return base::error("cannot write report to " + path + ": not a regular file");
}

bool writableThrough(const struct stat& st) { return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode); }

// Opening does not block, so a FIFO without a reader fails at once instead
// of hanging the run; what is not a device or a FIFO is left untouched.
base::maybeError writeThrough(const std::string& path, const std::string& text) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !writableThrough(st)) return notRegular(path);
  // Without O_CREAT, a link that leads nowhere fails here instead of making a file.
  base::uniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return base::errnoError("cannot write report to " + path, errno);
  }
  if (::fstat(fd.get(), &st) != 0) return reportError(path, base::errnoText(errno));
  // The name may lead elsewhere since the stat above, so the opened descriptor itself is checked
  // before a byte is written.
  if (!writableThrough(st)) return notRegular(path);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (!base::writeAll(fd.get(), text)) return reportError(path, base::errnoText(errno));
  // release() keeps the destructor from closing again, and close can still report a failed write.
  if (::close(fd.release()) != 0) return reportError(path, base::errnoText(errno));
  return std::nullopt;
}

}  // namespace

base::maybeError writeReportFile(const std::string& path, const std::string& text) {
  struct stat st;
  // lstat does not follow links, so a link to a regular file is not S_ISREG here and ends in
  // writeThrough's refusal.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return replaceWhole(path, text);
    return reportError(path, base::errnoText(errno));
  }
  if (S_ISREG(st.st_mode)) return replaceWhole(path, text);
  return writeThrough(path, text);
}

}  // namespace kestrane
