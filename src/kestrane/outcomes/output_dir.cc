// Making and checking the output directory and clearing the files of the
// hosts that run.
#include "kestrane/outcomes/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/shell_quote.h"
#include "base/sys_error.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {

namespace {

// The lowest descriptor a job's line leaves alone: 0 to 2 are its streams,
// and 3 carries standard output across the redirections of its copies.
constexpr int kFirstFreeFd = 4;

base::error cannotUse(const std::string& dir, const std::string& why) {
  return base::error("cannot use output directory " + base::goQuote(dir) + ": " + why);
}

base::error cannotMake(const std::string& dir, const std::string& why) {
  return base::error("cannot make output directory " + base::goQuote(dir) + ": " + why);
}

// A link on the way to the directory that another user made could be
// turned to any place of ours: each one must be our own or root's.
std::optional<std::string> foreignLinkOnTheWay(const std::string& dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    std::string prefix = dir.substr(0, end);
    struct stat st;
    if (lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != geteuid() &&
        st.st_uid != 0) {
      return prefix;
    }
    if (end == std::string::npos) return std::nullopt;
  }
}

}  // namespace

base::result<base::uniqueFd> openOutputDir(const std::string& dir) {
  const bool madeNow = mkdir(dir.c_str(), 0700) == 0;
  if (!madeNow && errno != EEXIST) return cannotMake(dir, base::errnoText(errno));
  if (auto link = foreignLinkOnTheWay(dir)) {
    return cannotUse(dir, "the link " + base::goQuote(*link) + " belongs to another user");
  }
  // A link the user made to a directory is followed, but not one that took
  // the place of the directory just made; what is opened is checked below,
  // and used through this descriptor from now on.
  const int noFollow = madeNow ? O_NOFOLLOW : 0;
  base::uniqueFd opened(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
  if (!opened.valid()) {
    if (errno == ENOTDIR) return cannotMake(dir, "it is not a directory");
    return cannotUse(dir, base::errnoText(errno));
  }
  struct stat st;
  if (fstat(opened.get(), &st) != 0) return cannotUse(dir, base::errnoText(errno));
  if (st.st_uid != geteuid()) return cannotUse(dir, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return cannotUse(dir, "others may write to it (chmod go-w would do)");
  }
  // Inherited by parallel and the jobs' writers.
  base::uniqueFd kept(fcntl(opened.get(), F_DUPFD, kFirstFreeFd));
  if (!kept.valid()) return cannotUse(dir, base::errnoText(errno));
  return kept;
}

base::maybeError removeOutputFiles(int dirFd, const std::string& dir,
                                   const std::vector<std::string>& names) {
  for (const auto& file : names) {
    for (const char* stream : {".out", ".err"}) {
      std::string name = file + stream;
      if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return base::errnoError("cannot replace " + base::goQuote(dir + "/" + name), errno);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kestrane
