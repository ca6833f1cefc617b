// Making, filling and removing a fleet run's directory.
#include "kestrane/dispatch/run_directory.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>

#include "base/process.h"
#include "base/shell_quote.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "kestrane/dispatch/stale_runs.h"

namespace kestrane {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // remove takes files and emptied directories alike, and the 0 below keeps nftw going past an
  // entry that cannot be removed.
  remove(path);
  return 0;
}

std::string jobOutcomePath(const std::string& dir, size_t job) {
  return dir + "/o-" + std::to_string(job);
}

}  // namespace

runLayout layoutOf(const std::string& workersFile, bool outcomes,
                   const std::vector<std::string>& zemboFlags,
                   const std::vector<std::string>& commandArgs) {
  return {.workersFile = workersFile,
          .outcomes = outcomes,
          .localDir = localDirOf(zemboFlags, commandArgs)};
}

runDirectory::runDirectory(std::string path, const runLayout& layout)
    : path_(std::move(path)), localDir_(layout.localDir), outcomesWanted_(layout.outcomes) {
  // On workers each job names its own outcome file in the directory.
  outcomes_ = layout.onWorkers() ? outcomeStore{.path = path_, .perJob = true}
                                 : outcomeStore{.path = path_ + "/outcomes"};
}

base::result<runDirectory> runDirectory::make(const runLayout& layout) {
  const char* tmp = getenv("TMPDIR");
  const std::string top = tmp && *tmp ? tmp : "/tmp";
  removeStaleRuns(top);
  std::string pattern = top + "/kestrane-XXXXXX";
  // mkdtemp writes the name it made into pattern, which is the path from here on.
  if (mkdtemp(pattern.data()) == nullptr) {
    return base::errnoError("cannot make a directory " + pattern, errno);
  }
  // From here the object owns the directory, so an error returned below also removes it.
  runDirectory dir(pattern, layout);
  auto lock = lockRunDirectory(pattern);
  if (!lock) return lock.err();
  dir.lock_ = std::move(*lock);
  if (!layout.onWorkers()) return dir;
  // TMPDIR may be relative or lead through a link. realpath returns a malloc'd buffer, which root
  // copies before it is freed.
  char* real = realpath(dir.path_.c_str(), nullptr);
  if (real == nullptr) {
    return base::errnoError("cannot resolve " + dir.path_, errno);
  }
  auto workers = base::readWholeFile(layout.workersFile);
  // A workers file that cannot be read is no error here: the remote test then sees empty text.
  dir.stage_ = workerStage{.workersFile = layout.workersFile,
                           .root = real,
                           .directory = layout.localDir.has_value(),
                           .outcomes = layout.outcomes,
                           .remote = namesRemoteWorker(workers ? *workers : "")};
  free(real);
  return dir;
}

runDirectory::runDirectory(runDirectory&& other) noexcept
    : path_(std::move(other.path_)),
      outcomes_(std::move(other.outcomes_)),
      stage_(std::move(other.stage_)),
      localDir_(std::move(other.localDir_)),
      outcomesWanted_(other.outcomesWanted_),
      lock_(std::move(other.lock_)) {
  // A moved-from string may keep its text; with an empty path the old object's destructor leaves
  // the directory alone.
  other.path_.clear();
}

runDirectory::~runDirectory() {
  // The lock is a member and is released only after this body, so no other run takes the directory
  // for stale while it is being emptied.
  if (path_.empty()) return;
  // Only files of ours live here, and the copies that jobs on this machine
  // unpack (left behind when a job was killed).
  nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string runDirectory::jobLog(size_t firstIndex) const {
  return path_ + "/joblog-" + std::to_string(firstIndex);
}

base::maybeError runDirectory::stageFiles(
    const std::vector<std::pair<std::string, std::string>>& passwords,
    const base::environment& env) const {
  if (!stage_) return std::nullopt;
  const std::string text = envFileText(forwardedEnvironment(env), passwords);
  // The file must not exist yet, so a second call ends here, before tar runs.
  if (auto failed = writePrivateFile(stage_->root + "/env", text)) return failed;
  if (!stage_->directory) return std::nullopt;
  // Packing "." from inside the directory gives names like ./install; the archive's own path is
  // absolute, so the change of directory does not move it.
  base::command tar{.program = "tar",
                    .args = {"-ch", "-C", *localDir_, "-f", stage_->root + "/dir.tar", "."},
                    .in = base::stdio::null()};
  if (auto failed = base::runCommand(tar)) {
    return failed->wrap("cannot pack " + base::goQuote(*localDir_) + " for the workers");
  }
  return std::nullopt;
}

void runDirectory::markStageOutcomes(size_t firstIndex) const {
  if (stage_ || !outcomesWanted_) return;
  // O_APPEND puts the mark after the earlier stages' lines, so it applies to those that follow.
  // Without O_CREAT a missing file is not made.
  base::uniqueFd fd(open(outcomes_.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) base::writeAll(fd.get(), stageMark(firstIndex));
}

void runDirectory::setAsideStageOutcomes(size_t firstIndex, size_t count) const {
  if (!stage_ || !stage_->outcomes) return;
  for (size_t job = 1; job <= count; ++job) {
    std::string from = jobOutcomePath(path_, job);
    // Job numbers start at 1, positions at 0: jobs 1 and 2 of a stage from position 1 get
    // kSetAsideJob + 2 and + 3, after a one-host canary's kSetAsideJob + 1.
    std::string to = jobOutcomePath(path_, kSetAsideJob + firstIndex + job);
    // A job that wrote no file has nothing to move, so a failed rename is passed over.
    rename(from.c_str(), to.c_str());
  }
}

base::maybeError writePrivateFile(const std::string& path, const std::string& text) {
  constexpr mode_t kPrivate = 0600;
  if (auto failed = base::writeNewFile(path, text, kPrivate, base::fileCreation::exclusive)) {
    return base::errnoError("cannot write " + path, failed->sysError);
  }
  return std::nullopt;
}

}  // namespace kestrane
