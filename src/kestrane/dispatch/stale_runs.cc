// Locking our run directory and removing those of runs that were killed.
#include "kestrane/dispatch/stale_runs.h"

#include "base/sys_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrane {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxDepth = 16;  // the copies of jobs' directories go no deeper in practice

// "kestrane-" and the six characters mkdtemp puts there.
bool isRunName(const char* name) {
  constexpr std::string_view kPrefix = "kestrane-";
  std::string_view n(name);
  if (n.size() != kPrefix.size() + 6 || n.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char c : n.substr(kPrefix.size())) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) return false;
  }
  return true;
}

std::vector<std::string> entriesOf(int dirFd) {
  std::vector<std::string> names;
  int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return names;
  }
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  return names;
}

// Empties the directory open at `dirFd`: entries that are not directories
// are unlinked (a link itself, never what it leads to), directories of our
// own are emptied and removed.
void emptyDirectory(int dirFd, int depth) {
  for (const auto& name : entriesOf(dirFd)) {
    if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno != EISDIR || depth >= kMaxDepth) continue;
    base::uniqueFd sub(openat(dirFd, name.c_str(), kOpenDir));
    struct stat st;
    if (!sub.valid() || fstat(sub.get(), &st) != 0 || st.st_uid != geteuid()) continue;
    emptyDirectory(sub.get(), depth + 1);
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

base::result<base::uniqueFd> lockRunDirectory(const std::string& path) {
  base::uniqueFd dir(open(path.c_str(), kOpenDir));
  if (!dir.valid() || flock(dir.get(), LOCK_EX) != 0) {
    return base::errnoError("cannot lock " + path, errno);
  }
  base::uniqueFd mark(
      openat(dir.get(), kRunLockMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!mark.valid()) return base::errnoError("cannot mark " + path, errno);
  return dir;
}

void removeStaleRuns(const std::string& tmpDir) {
  base::uniqueFd top(open(tmpDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return;
  for (const auto& name : entriesOf(top.get())) {
    if (!isRunName(name.c_str())) continue;
    base::uniqueFd dir(openat(top.get(), name.c_str(), kOpenDir));
    struct stat st, mark;
    if (!dir.valid() || fstat(dir.get(), &st) != 0 || st.st_uid != geteuid()) continue;
    if (fstatat(dir.get(), kRunLockMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(mark.st_mode)) {
      continue;
    }
    // A live run holds its lock; ours is released when `dir` closes.
    if (flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    emptyDirectory(dir.get(), 0);
    unlinkat(top.get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace kestrane
