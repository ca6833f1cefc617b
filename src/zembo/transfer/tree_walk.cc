// The link-following walk and the link resolution that keys its directories.
#include "zembo/transfer/tree_walk.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "base/sys_error.h"

namespace zembo {

namespace {

constexpr int kMaxLinksResolved = 255;

// Index of the last "/" of `dest` at or after `from`, or npos.
size_t lastSlash(const std::string& dest, size_t from) {
  size_t r = dest.rfind('/');
  return r == std::string::npos || r < from ? std::string::npos : r;
}

// One ".." applied to the resolved part: drops its last element, or is kept
// when there is none to drop (cleaning settles it at the end).
void climb(std::string& dest, size_t rootLen) {
  size_t r = lastSlash(dest, rootLen);
  // A single element has no slash to cut at, so "a" becomes "a/.." and an existing ".." gains
  // another one.
  if (r == std::string::npos || dest.compare(r + 1, std::string::npos, "..") == 0) {
    if (dest.size() > rootLen) dest += '/';
    dest += "..";
    return;
  }
  dest.erase(r);
}

}  // namespace

// Builds dest one element at a time, checking each with lstat. A link's target is put in front of
// the unread rest of the path and scanning starts over on that text, so links inside targets are
// resolved too.
base::result<std::string> resolveLinks(const std::string& input) {
  std::string path = input;
  size_t rootLen = path.starts_with('/') ? 1 : 0;
  std::string root = path.substr(0, rootLen);
  std::string dest = root;
  int links = 0;
  for (size_t start = rootLen, end = rootLen; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = std::min(path.find('/', start), path.size());
    if (end == start) break;
    const std::string part = path.substr(start, end - start);
    if (part == ".") continue;
    if (part == "..") {
      climb(dest, rootLen);
      continue;
    }
    if (!dest.empty() && !dest.ends_with('/')) dest += '/';
    dest += part;

    struct stat info;
    if (::lstat(dest.c_str(), &info) != 0) return base::fileError("lstat", dest, errno);
    if (!S_ISLNK(info.st_mode)) {
      // Text left after a non-directory, even a lone "/", is an error.
      if (!S_ISDIR(info.st_mode) && end < path.size()) {
        return base::fileError("lstat", dest, ENOTDIR);
      }
      continue;
    }
    if (++links > kMaxLinksResolved) return base::error("resolving " + input + ": too many links");
    // One byte more than the reported size: a buffer filled to the end may hold a cut-off target
    // and is refused below. Links reporting size 0 get 256 bytes.
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(dest.c_str(), target.data(), target.size());
    if (n < 0) return base::fileError("readlink", dest, errno);
    if (static_cast<size_t>(n) == target.size()) {
      return base::fileError("readlink", dest, ENAMETOOLONG);
    }
    target.resize(static_cast<size_t>(n));

    path = target + path.substr(end);
    if (target.starts_with('/')) {
      root.assign(1, '/');
      dest = root;
      rootLen = 1;
      end = 1;
    } else {
      // A relative target starts from the link's own directory: for "/a/l/x" with l pointing to
      // "b", dest returns to "/a" and path becomes "b/x".
      size_t r = lastSlash(dest, rootLen);
      dest = r == std::string::npos ? root : dest.substr(0, r);
      end = 0;
    }
  }
  return base::cleanPath(dest);
}

base::result<std::vector<std::string>> listDirSorted(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return base::fileError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart. It is
    // saved before closedir can change it.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return base::fileError("readdirent", path, err);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return names;
}

// Visits a directory before its contents, passing paths as walked, not resolved. The first error
// ends the whole walk.
base::maybeError walkFollowingLinks(const std::string& path, std::set<std::string>& seen,
                                    const visitFn& fn) {
  struct stat info;
  // stat follows links, so a dangling link is an error.
  if (::stat(path.c_str(), &info) != 0) return base::fileError("stat", path, errno);
  const bool dir = S_ISDIR(info.st_mode);
  if (dir) {
    auto key = resolveLinks(path);
    if (!key) return key.err();
    // Keyed by resolved path and entered before descending, so a link back to a parent ends here.
    // A directory with several names is visited under the first one reached; files are not keyed
    // and may repeat.
    if (!seen.insert(*key).second) return std::nullopt;
  }
  if (auto failed = fn(path, info)) return failed;
  if (!dir) return std::nullopt;

  auto names = listDirSorted(path);
  if (!names) return names.err();
  for (const std::string& name : *names) {
    if (auto failed = walkFollowingLinks(base::joinPath(path, name), seen, fn)) return failed;
  }
  return std::nullopt;
}

}  // namespace zembo
