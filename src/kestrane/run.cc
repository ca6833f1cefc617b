// A private scratch directory under TMPDIR holds the outcome file and the
// live files for the run, and on workers what goes to them and the outcome
// files that come back; it is removed at its end, also after an interrupt.
#include "kestrane/run.h"

#include <fcntl.h>
#include <ftw.h>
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

#include "base/outcome_contract.h"
#include "base/process.h"
#include "base/shell_quote.h"
#include "base/utc_time.h"
#include "kestrane/dispatch/interrupt.h"
#include "kestrane/dispatch/job_line_limit.h"
#include "kestrane/dispatch/parallel_run.h"
#include "kestrane/dispatch/rollout.h"
#include "kestrane/dispatch/worker_stage.h"
#include "kestrane/fail.h"
#include "kestrane/outcomes/fleet_report.h"
#include "kestrane/outcomes/gathered_output.h"
#include "kestrane/outcomes/junit_report.h"
#include "kestrane/outcomes/output_dir.h"
#include "kestrane/outcomes/progress_line.h"
#include "kestrane/outcomes/report_file.h"
#include "kestrane/outcomes/summary_table.h"

namespace kestrane {

namespace {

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
    // files, what a run on workers sends along, and the copies that jobs
    // on this machine unpack (left behind when a job was killed).
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  explicit scratchDir(std::string path) : path_(std::move(path)) {}
  static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
  }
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

// parallel's run, with the status line of --progress on a terminal; the
// signals that stop a run are passed on to parallel while it runs.
base::result<int> runWithProgress(const parallelPlan& plan, const std::string& dir, bool wanted,
                                  const std::string& outcomeFile, size_t total,
                                  interruptWatch& interrupts) {
  std::unique_ptr<progressLine> line;
  parallelStreams streams;
  if (wanted && isatty(STDERR_FILENO)) {
    line = std::make_unique<progressLine>(outcomeFile, total);
    if (auto failed = line->openRelay()) return *failed;
    streams = {.out = line->childStdout(), .err = line->childStderr()};
  }
  auto ended = runParallel(
      plan, dir,
      [&line, &interrupts](pid_t pid) {
        interrupts.follow(pid);
        if (line) line->start(pid);
      },
      streams);
  interrupts.follow(0);
  if (line) line->finish();
  return ended;
}

// What the run of every stage has in common, and what changes between them.
struct stagedRun {
  const std::vector<hostInfo>& hosts;
  const std::vector<std::string>& zemboFlags;
  const std::vector<std::string>& commandArgs;
  const fleetOptions& opts;
  const dispatchOptions& how;
  const std::string& dir;
  const std::string& outcomeFile;
  interruptWatch& interrupts;
};

// Each run of parallel numbers its jobs from 1, and a job on workers names its
// outcome file after its number ("o-N"); those of a stage that ended are moved
// past every number a later stage uses, keeping their order.
void setAsideStageOutcomes(const std::string& dir, size_t begin, size_t count) {
  constexpr size_t kSetAside = 1000000000;
  for (size_t job = 1; job <= count; ++job) {
    std::string from = dir + "/o-" + std::to_string(job);
    std::string to = dir + "/o-" + std::to_string(kSetAside + begin + job);
    rename(from.c_str(), to.c_str());
  }
}

// One stage of a rollout: its hosts in a run of parallel of their own, with
// parallel's job log telling how many jobs ran and failed.
base::result<stageResult> runStage(const stagedRun& run, size_t begin, size_t end,
                                   size_t haltAfter) {
  std::vector<hostInfo> slice(run.hosts.begin() + static_cast<long>(begin),
                              run.hosts.begin() + static_cast<long>(end));
  dispatchOptions how = run.how;
  how.firstIndex = begin;
  how.haltAfter = haltAfter;
  how.jobLog = run.dir + "/joblog-" + std::to_string(begin);
  parallelPlan plan = planDispatch(slice, run.zemboFlags, run.commandArgs, how);
  progress(run.opts.verbose, plan.display);
  if (!run.opts.outputDir.empty()) {
    if (auto failed = removeOutputFiles(run.opts.outputDir, targetsOf(slice))) return *failed;
  }
  auto status = runWithProgress(plan, run.dir, run.opts.progress, run.outcomeFile, run.hosts.size(),
                                run.interrupts);
  if (!status) return status.err();
  if (how.workers && how.workers->outcomes) setAsideStageOutcomes(run.dir, begin, end - begin);
  stageResult result = countJobLog(readText(how.jobLog));
  result.status = *status;
  return result;
}

// The hosts in the stages of --canary and --batch, within --max-fail; says on
// standard error why it stopped, if it did.
base::result<rolloutEnd> runInStages(const stagedRun& run) {
  rolloutOptions stages{.canary = static_cast<size_t>(run.opts.canary),
                        .batch = run.opts.batch,
                        .maxFail = run.opts.maxFail};
  // After a stop signal no further stage starts: an empty stage stands for it.
  auto ended = runRollout(run.hosts.size(), stages, [&run](size_t begin, size_t end, size_t halt) {
    if (run.interrupts.caught()) return base::result<stageResult>(stageResult{});
    return runStage(run, begin, end, halt);
  });
  if (ended && ended->stopped) std::cerr << ended->why << "\n" << std::flush;
  return ended;
}

// After an interrupt on workers, where parallel's --cleanup does not come:
// sweepScript on each of them (in all at most the jobs' grace and a margin),
// and the outcome lines it printed.
std::string sweepWorkers(const workerStage& stage) {
  constexpr int kWaitTenths = 350, kSweepSeconds = 50;
  base::command sweep{
      .program = "timeout",
      .args = {"-s", "INT", std::to_string(kSweepSeconds), "parallel", "--will-cite", "--nonall",
               "--sshloginfile", stage.workersFile, sweepScript(stage, kWaitTenths)},
      .in = base::stdio::null(),
      .out = base::stdio::capture()};
  std::string lines;
  base::runCommand(sweep, &lines);
  return lines;
}

}  // namespace

int dispatchFleet(const std::vector<hostInfo>& hosts, const std::vector<std::string>& zemboFlags,
                  const std::vector<std::string>& commandArgs, const fleetOptions& opts,
                  const std::string& pattern) {
  interruptWatch interrupts;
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
  if (!scratch && (needsPasswordFiles(hosts) || opts.gather || opts.rollsOut())) {
    auto made = scratchDir::make();
    if (!made) return fail(made.err());
    scratch.emplace(std::move(*made));
  }
  if (!onWorkers && needsPasswordFiles(hosts)) how.passwordDir = scratch->path();
  outputCapture capture{.outputDir = opts.outputDir,
                        .gatherDir = opts.gather ? scratch->path() : ""};
  if (opts.gather || !opts.outputDir.empty()) how.capture = &capture;
  if (!opts.outputDir.empty() && !hosts.empty()) {
    if (auto failed = makeOutputDir(opts.outputDir)) return fail(*failed);
  }
  // Every stage of a rollout plans its own slice, with the same password
  // files as the whole fleet's plan: they are written once, here.
  parallelPlan plan = planDispatch(hosts, zemboFlags, commandArgs, how);
  if (!hosts.empty() && !opts.rollsOut()) progress(opts.verbose, plan.display);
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
    setenv(base::kOutcomeFileVariable, outcomeFile.c_str(), 1);
  }
  if (stage && !hosts.empty()) {
    // A Ctrl-C also ends the tar here: then the run stops as any interrupted one.
    auto failed = stageFiles(*stage, zemboFlags, commandArgs, plan.env);
    if (failed && !interrupts.caught()) return fail(*failed);
  }

  runInfo run{.pattern = pattern,
              .command = commandArgs,
              .start = base::utcTimestamp(std::chrono::system_clock::now())};
  int status = 0;
  bool stopped = false;
  const std::string dir = scratch ? scratch->path() : "";
  const bool runs = !hosts.empty() && !interrupts.caught();
  if (runs && opts.rollsOut()) {
    auto ended =
        runInStages({hosts, zemboFlags, commandArgs, opts, how, dir, outcomeFile, interrupts});
    if (!ended) return fail(ended.err());
    status = ended->status;
    stopped = ended->stopped;
  } else if (runs) {
    if (!opts.outputDir.empty()) {
      if (auto failed = removeOutputFiles(opts.outputDir, targetsOf(hosts))) return fail(*failed);
    }
    auto ended = runWithProgress(plan, dir, opts.progress, outcomeFile, hosts.size(), interrupts);
    if (!ended) return fail(ended.err());
    status = *ended;
  }
  // Stopped: what the workers still hold goes, and the status says which signal it was.
  const int stoppedBy = interrupts.caught();
  std::string sweptOutcomes;
  if (stoppedBy != 0 && stage && stage->remote && !hosts.empty()) {
    sweptOutcomes = sweepWorkers(*stage);
  }
  if (stoppedBy != 0) status = interruptedStatus(stoppedBy);
  run.end = base::utcTimestamp(std::chrono::system_clock::now());
  if (opts.gather) printGathered(dir, targetsOf(hosts));
  if (!opts.wantsOutcomes()) return status;

  auto outcomes = matchOutcomes(targetsOf(hosts), readOutcomeText(outcomeFile) + sweptOutcomes,
                                stopped || stoppedBy != 0);
  auto failed = reportRun(opts, run, outcomes);
  if (!failed && !opts.junitPath.empty()) failed = writeJunit(opts.junitPath, run, outcomes);
  if (failed) {
    fail(*failed);
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace kestrane
