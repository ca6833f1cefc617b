// A fleet run's private directory, TMPDIR/kestrane-XXXXXX: made once, when
// the run first needs it, with everything that depends on where it is, and
// removed with all that is in it when the object goes, also after an
// interrupt, and by the next run when this one was killed (see
// stale_runs.h). What it holds:
//
//   lock                  the mark of a run that locks its directory
//   outcomes              the outcome file that every zembo appends to
//   targets, lines, more  the files of a live per-host plan (and of a large
//                         shared one with copies or kept heads)
//   joblog-N              parallel's job log of a rollout's stage
//   g-N.out, g-N.err      a job's streams under --gather
//   env, dir.tar, o-N     on workers: what goes to them and the job outcome
//                         files that come back (see worker_stage.h)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "kestrane/dispatch/worker_stage.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// Where a fleet run's jobs run and what of it goes into the directory,
// decided once from the options and the words before anything is made.
struct runLayout {
  std::string workersFile;              // --workers; empty: every job runs here
  bool outcomes = false;                // zembo writes outcome lines
  std::optional<std::string> localDir;  // the directory zembo reads (see localDirOf)

  bool onWorkers() const { return !workersFile.empty(); }
};

runLayout layoutOf(const std::string& workersFile, bool outcomes,
                   const std::vector<std::string>& zemboFlags,
                   const std::vector<std::string>& commandArgs);

class runDirectory {
 public:
  // Makes the directory; on workers also the stage in it, which names the
  // directory by its absolute path and tells from the workers file whether
  // anything goes to another machine.
  static base::result<runDirectory> make(const runLayout& layout);

  runDirectory(runDirectory&& other) noexcept;
  runDirectory& operator=(runDirectory&&) = delete;
  ~runDirectory();

  const std::string& path() const { return path_; }
  // The outcome file, or on workers the directory itself with a file per job.
  const outcomeStore& outcomes() const { return outcomes_; }
  // The stage of a run on workers; null for a run on this machine alone.
  const workerStage* stage() const { return stage_ ? &*stage_ : nullptr; }
  // The job log of the rollout stage whose hosts start at `firstIndex`.
  std::string jobLog(size_t firstIndex) const;

  // What the jobs on workers take along: the values (`passwords` and what
  // zembo reads from `env`, the jobs' environment) and the local directory
  // as a tar archive, its links followed as zembo follows them.
  base::maybeError stageFiles(const std::vector<std::pair<std::string, std::string>>& passwords,
                              const base::environment& env) const;

  // Each run of parallel numbers its jobs from 1: before a rollout's stage
  // that starts at position `firstIndex` runs here, the outcome file gets the
  // mark that its job numbers count from there (see matchOutcomes).
  void markStageOutcomes(size_t firstIndex) const;

  // Each run of parallel numbers its jobs from 1, and a job on workers names
  // its outcome file after its number ("o-N"): once a rollout's stage of
  // `count` jobs from position `firstIndex` has ended, its files move past
  // every number a later stage uses, keeping their order.
  void setAsideStageOutcomes(size_t firstIndex, size_t count) const;

 private:
  runDirectory(std::string path, const runLayout& layout);

  std::string path_;
  outcomeStore outcomes_;
  std::optional<workerStage> stage_;
  std::optional<std::string> localDir_;
  bool outcomesWanted_ = false;
  base::uniqueFd lock_;  // held while the run lives (see stale_runs.h)
};

// A new file only we can read, with the text; an error that names the file.
base::maybeError writePrivateFile(const std::string& path, const std::string& text);

}  // namespace kestrane
