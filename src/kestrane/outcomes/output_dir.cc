// Making the output directory and clearing the files of the hosts that run.
#include "kestrane/outcomes/output_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/shell_quote.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {

base::maybeError makeOutputDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) return std::nullopt;
  int made = errno;
  struct stat st;
  if (made == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  std::string why = made == EEXIST ? "it is not a directory" : std::strerror(made);
  return base::error("cannot make output directory " + base::goQuote(dir) + ": " + why);
}

base::maybeError removeOutputFiles(const std::string& dir,
                                   const std::vector<std::string>& targets) {
  for (const auto& target : targets) {
    for (const char* stream : {".out", ".err"}) {
      std::string path = dir + "/" + safeFileName(target) + stream;
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return base::error("cannot replace " + base::goQuote(path) + ": " + std::strerror(errno));
      }
    }
  }
  return std::nullopt;
}

}  // namespace kestrane
