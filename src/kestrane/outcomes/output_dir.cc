// Making and checking the output directory and clearing the files of the
// hosts that run.
#include "kestrane/outcomes/output_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/shell_quote.h"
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

}  // namespace

base::result<base::uniqueFd> openOutputDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return cannotMake(dir, std::strerror(errno));
  // A link the user made to a directory is followed; what it leads to is
  // checked below, and used through this descriptor from now on.
  base::uniqueFd opened(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) {
    if (errno == ENOTDIR) return cannotMake(dir, "it is not a directory");
    return cannotUse(dir, std::strerror(errno));
  }
  struct stat st;
  if (fstat(opened.get(), &st) != 0) return cannotUse(dir, std::strerror(errno));
  if (st.st_uid != geteuid()) return cannotUse(dir, "it belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return cannotUse(dir, "others may write to it (chmod go-w would do)");
  }
  // Inherited by parallel and the jobs' writers.
  base::uniqueFd kept(fcntl(opened.get(), F_DUPFD, kFirstFreeFd));
  if (!kept.valid()) return cannotUse(dir, std::strerror(errno));
  return kept;
}

base::maybeError removeOutputFiles(int dirFd, const std::string& dir,
                                   const std::vector<std::string>& targets) {
  for (const auto& target : targets) {
    for (const char* stream : {".out", ".err"}) {
      std::string name = safeFileName(target) + stream;
      if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return base::error("cannot replace " + base::goQuote(dir + "/" + name) + ": " +
                           std::strerror(errno));
      }
    }
  }
  return std::nullopt;
}

}  // namespace kestrane
