/*
 * Reads and writes whole files through raw descriptors and returns failures as values, with errno
 * saved right after the call that set it. The readers that refuse special files open the path
 * first and then check the open descriptor with fstat, so the file that was checked is the one
 * that is read. The writers pass their text to writeAll and also check close, since some file
 * systems report a failed write only there.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/process.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"

namespace base {

namespace {

smallFileRead failed(int err, bool atOpen) {
  smallFileRead r;
  r.sysError = err;
  r.failedAtOpen = atOpen;
  return r;
}

// For a file turned down by a rule of ours: sysError stays 0, which sets it apart from a failed
// system call.
smallFileRead refused(std::string problem) {
  smallFileRead r;
  r.problem = std::move(problem);
  return r;
}

}  // namespace

smallFileRead readSmallFile(const std::string& path, size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before fstat could refuse
  // it.
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) return failed(errno, true);
    smallFileRead r;
    r.missing = true;
    return r;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failed(errno, false);
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  // The shift turns bytes into MiB: 1048576 >> 20 is 1.
  const std::string tooLarge = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return refused(tooLarge);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  // The file may grow while it is read: one byte beyond the limit tells.
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno, false);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Text of exactly maxBytes passes. Up to one buffer more may have been read by now, and all of
    // it is dropped.
    if (text.size() > maxBytes) return refused(tooLarge);
  }
  smallFileRead r;
  r.text = std::move(text);
  return r;
}

result<std::string> readWholeFile(const std::string& path) {
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fileError("open", path, errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", path, errno);
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> readFileHead(const std::string& path, size_t maxBytes) {
  uniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(maxBytes, '\0');
  size_t have = 0;
  // A read may return less than asked for, so the loop goes on until the buffer is full or the
  // file ends.
  while (have < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  // Cuts off the zero bytes that a file shorter than maxBytes left unfilled.
  text.resize(have);
  return text;
}

maybeWriteFailure writeNewFile(const std::string& path, std::string_view text, mode_t mode,
                               fileCreation how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= how == fileCreation::exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC;
  uniqueFd fd(::open(path.c_str(), flags, mode));
  if (!fd.valid()) return writeFailure{"open", errno};
  if (!writeAll(fd.get(), text)) return writeFailure{"write", errno};
  // release() gives up ownership, so the descriptor is closed once, here, where the result can be
  // checked.
  if (::close(fd.release()) != 0) return writeFailure{"close", errno};
  return std::nullopt;
}

maybeWriteFailure replaceFileAtomically(const std::string& path, std::string_view text) {
  // The temporary file stands in the same directory because rename cannot cross file systems.
  std::string temp = path + ".tmp-XXXXXX";
  // mkstemp overwrites the X's in place, so temp holds the real name for the rename and unlink
  // below.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return writeFailure{"open", errno};
  std::optional<writeFailure> failed;
  if (!writeAll(fd, text)) failed = writeFailure{"write", errno};
  // Synced before the rename, or a crash could leave the final name on a file whose text never
  // reached the disk.
  if (!failed && ::fsync(fd) != 0) failed = writeFailure{"write", errno};
  // Closed even after an earlier failure, so no descriptor leaks; the first failure is the one
  // reported.
  if (::close(fd) != 0 && !failed) failed = writeFailure{"close", errno};
  if (!failed && ::rename(temp.c_str(), path.c_str()) != 0) failed = writeFailure{"rename", errno};
  if (failed) ::unlink(temp.c_str());
  return failed;
}

}  // namespace base
