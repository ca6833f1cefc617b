// A private scratch directory under TMPDIR holds the outcome file and the
// live files for the run, and on workers what goes to them and the outcome
// files that come back; it is removed at its end.
#include "kestrane/fleet_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "base/process.h"
#include "base/shell_quote.h"
#include "base/utc_time.h"
#include "kestrane/fleet_report.h"
#include "kestrane/job_line_limit.h"
#include "kestrane/parallel_run.h"
#include "kestrane/progress_line.h"
#include "kestrane/report_file.h"
#include "kestrane/summary_table.h"
#include "kestrane/worker_stage.h"

namespace kestrane {

namespace {

constexpr const char* kOutcomeVariable = "ZEMBO_OUTCOME_FILE";

// A directory of our own that goes away with the object, with what is in it.
class scratchDir {
 public:
  static base::result<scratchDir> make() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrane-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      return base::error("cannot make a directory " + pattern + ": " + std::strerror(errno));
    }
    return scratchDir(pattern);
  }
  scratchDir(scratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  scratchDir& operator=(scratchDir&&) = delete;
  ~scratchDir() {
    if (path_.empty()) return;
    // Only files of ours live here: the outcome file or files, the live
    // files, and what a run on workers sends along.
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit scratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

bool colourFor(int fd) {
  const char* noColour = getenv("NO_COLOR");
  return isatty(fd) && !(noColour && *noColour);
}

std::vector<std::string> targetsOf(const std::vector<hostInfo>& hosts) {
  std::vector<std::string> targets;
  for (const auto& h : hosts) targets.push_back(h.resolved);
  return targets;
}

// Writes what the options ask for after the run; an error when the report fails.
base::maybeError reportRun(const fleetOptions& opts, const runInfo& run,
                           const std::vector<hostOutcome>& outcomes) {
  if (opts.summary) std::cerr << summaryTable(outcomes, colourFor(STDERR_FILENO)) << std::flush;
  if (opts.reportPath.empty()) return std::nullopt;
  std::string text = reportJson(run, outcomes);
  if (opts.reportPath == "-") {
    std::cout << text << std::flush;
    return std::nullopt;
  }
  return writeReportFile(opts.reportPath, text);
}

int fail(const base::error& err) {
  std::cerr << "Error: " << err.message() << "\n" << std::flush;
  return 1;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The run directory of a run on workers, by its absolute path, and the stage in it.
base::result<std::pair<scratchDir, workerStage>> makeStage(
    const fleetOptions& opts, const std::vector<std::string>& zemboFlags,
    const std::vector<std::string>& commandArgs) {
  auto scratch = scratchDir::make();
  if (!scratch) return scratch.err();
  char* real = realpath(scratch->path().c_str(), nullptr);
  if (real == nullptr)
    return base::error("cannot resolve " + scratch->path() + ": " + std::strerror(errno));
  workerStage stage{.workersFile = opts.workersPath,
                    .root = real,
                    .directory = localDirOf(zemboFlags, commandArgs).has_value(),
                    .outcomes = opts.wantsOutcomes(),
                    .remote = namesRemoteWorker(readText(opts.workersPath))};
  free(real);
  return std::make_pair(std::move(*scratch), std::move(stage));
}

// A new file only we can read, with the text.
base::maybeError writePrivateFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::error("cannot write " + path + ": " + std::strerror(errno));
  bool ok = base::writeAll(fd, text);
  ok = close(fd) == 0 && ok;
  if (!ok) return base::error("cannot write " + path + ": " + std::strerror(errno));
  return std::nullopt;
}

// What the jobs on workers take along: the values (become passwords and what
// zembo reads from its environment) and the directory as a tar archive, its
// links followed as zembo follows them.
base::maybeError stageFiles(const workerStage& stage, const std::vector<std::string>& zemboFlags,
                            const std::vector<std::string>& commandArgs,
                            const std::vector<std::pair<std::string, std::string>>& passwords) {
  if (auto failed =
          writePrivateFile(stage.root + "/env", envFileText(forwardedEnvironment(), passwords))) {
    return failed;
  }
  if (!stage.directory) return std::nullopt;
  std::string dir = *localDirOf(zemboFlags, commandArgs);
  base::command tar{.program = "tar",
                    .args = {"-ch", "-C", dir, "-f", stage.root + "/dir.tar", "."},
                    .in = base::stdio::null()};
  if (auto failed = base::runCommand(tar)) {
    return failed->wrap("cannot pack " + base::goQuote(dir) + " for the workers");
  }
  return std::nullopt;
}

bool needsPasswordFiles(const std::vector<hostInfo>& hosts) {
  for (const auto& h : hosts) {
    if (!h.becomePass.empty()) return true;
  }
  return false;
}

// parallel's run, with the status line of --progress on a terminal.
base::result<int> runWithProgress(const parallelPlan& plan, const std::string& dir, bool wanted,
                                  const std::string& outcomeFile, size_t total) {
  std::unique_ptr<progressLine> line;
  parallelStreams streams;
  if (wanted && isatty(STDERR_FILENO)) {
    line = std::make_unique<progressLine>(outcomeFile, total);
    if (auto failed = line->openRelay()) return *failed;
    streams = {.out = line->childStdout(), .err = line->childStderr()};
  }
  auto ended = runParallel(
      plan, dir,
      [&line](pid_t pid) {
        if (line) line->start(pid);
      },
      streams);
  if (line) line->finish();
  return ended;
}

}  // namespace

int dispatchFleet(const std::vector<hostInfo>& hosts, const std::vector<std::string>& zemboFlags,
                  const std::vector<std::string>& commandArgs, const fleetOptions& opts,
                  const std::string& pattern) {
  const bool onWorkers = !opts.workersPath.empty();
  std::optional<scratchDir> scratch;
  std::optional<workerStage> stage;
  dispatchOptions how{.jobs = opts.jobs, .live = opts.live};
  if (onWorkers) {
    auto made = makeStage(opts, zemboFlags, commandArgs);
    if (!made) return fail(made.err());
    scratch.emplace(std::move(made->first));
    stage = std::move(made->second);
    how.workers = &*stage;
  }
  if (!scratch && needsPasswordFiles(hosts)) {
    auto made = scratchDir::make();
    if (!made) return fail(made.err());
    scratch.emplace(std::move(*made));
    how.passwordDir = scratch->path();
  }
  parallelPlan plan = planDispatch(hosts, zemboFlags, commandArgs, how);
  if (!hosts.empty()) progress(opts.verbose, plan.display);
  if (auto tooLong = checkJobLines(hosts, plan.jobBytes, jobLineLimit())) return fail(*tooLong);
  for (const auto& [path, password] : plan.passwordFiles) {
    if (auto failed = writePrivateFile(path, password)) return fail(*failed);
  }
  if (!scratch && (opts.wantsOutcomes() || plan.readsFiles())) {
    auto made = scratchDir::make();
    if (!made) return fail(made.err());
    scratch.emplace(std::move(*made));
  }

  // On workers each job names its own outcome file in the run directory.
  const std::string outcomeFile =
      !scratch ? "" : (onWorkers ? scratch->path() : scratch->path() + "/outcomes");
  if (opts.wantsOutcomes() && !onWorkers) {
    if (auto failed = writeReportFile(outcomeFile, "")) return fail(*failed);
    setenv(kOutcomeVariable, outcomeFile.c_str(), 1);
  }
  if (stage && !hosts.empty()) {
    if (auto failed = stageFiles(*stage, zemboFlags, commandArgs, plan.env)) return fail(*failed);
  }

  runInfo run{.pattern = pattern,
              .command = commandArgs,
              .start = base::utcTimestamp(std::chrono::system_clock::now())};
  int status = 0;
  if (!hosts.empty()) {
    auto ended = runWithProgress(plan, scratch ? scratch->path() : "", opts.progress, outcomeFile,
                                 hosts.size());
    if (!ended) return fail(ended.err());
    status = *ended;
  }
  run.end = base::utcTimestamp(std::chrono::system_clock::now());
  if (!opts.wantsOutcomes()) return status;

  auto outcomes = matchOutcomes(targetsOf(hosts), readOutcomeText(outcomeFile));
  if (auto failed = reportRun(opts, run, outcomes)) {
    fail(*failed);
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace kestrane
