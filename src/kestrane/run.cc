// The run's files live in its private directory (see run_directory.h),
// made when the run first needs it and removed at its end.
#include "kestrane/run.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "base/outcome_contract.h"
#include "base/small_file.h"
#include "base/utc_time.h"
#include "kestrane/dispatch/fleet_runner.h"
#include "kestrane/dispatch/interrupt.h"
#include "kestrane/dispatch/job_line_limit.h"
#include "kestrane/dispatch/parallel_notices.h"
#include "kestrane/dispatch/parallel_run.h"
#include "kestrane/dispatch/password_server.h"
#include "kestrane/dispatch/rollout.h"
#include "kestrane/dispatch/run_directory.h"
#include "kestrane/dispatch/worker_stage.h"
#include "kestrane/fail.h"
#include "kestrane/outcomes/fleet_json.h"
#include "kestrane/outcomes/fleet_report.h"
#include "kestrane/outcomes/gathered_output.h"
#include "kestrane/outcomes/junit_report.h"
#include "kestrane/outcomes/output_dir.h"
#include "kestrane/outcomes/progress_line.h"
#include "kestrane/outcomes/report_file.h"
#include "kestrane/outcomes/summary_table.h"

namespace kestrane {

namespace {

bool colourFor(int fd) {
  const char* noColour = getenv("NO_COLOR");
  return isatty(fd) && !(noColour && *noColour);
}

std::vector<std::string> targetsOf(const std::vector<hostInfo>& hosts) {
  std::vector<std::string> targets;
  for (const auto& h : hosts) targets.push_back(h.resolved);
  return targets;
}

// parallel's status with the refused hosts counted as the failed jobs it
// counts (up to 100, 101 for more); a status of a stop stays as it is.
int withRefused(int status, size_t refused) {
  constexpr int kManyFailed = 101;
  if (refused == 0 || status > kManyFailed) return status;
  return static_cast<int>(std::min<size_t>(kManyFailed, static_cast<size_t>(status) + refused));
}

// Writes what the options ask for after the run; an error when the report fails.
base::maybeError reportRun(const fleetOptions& opts, const runInfo& run,
                           const std::vector<hostOutcome>& outcomes, const std::string& gatherDir) {
  if (opts.summary) std::cerr << summaryTable(outcomes, colourFor(STDERR_FILENO)) << std::flush;
  if (opts.json) std::cout << fleetJson(run, outcomes, gatherDir) << std::flush;
  if (opts.reportPath.empty()) return std::nullopt;
  std::string text = reportJson(run, outcomes);
  if (opts.reportPath == "-") {
    std::cout << text << std::flush;
    return std::nullopt;
  }
  return writeReportFile(opts.reportPath, text);
}

// Makes the run's directory into `dir`.
base::maybeError makeRunDirectory(const runLayout& layout, std::optional<runDirectory>& dir) {
  auto made = runDirectory::make(layout);
  if (!made) return made.err();
  dir.emplace(std::move(*made));
  return std::nullopt;
}

// This program, which the jobs run to write their copies and to get their
// passwords; by name from the search path when it cannot tell.
std::string ownProgram() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "kestrane";
  return std::string(path, static_cast<size_t>(n));
}

bool needsPasswords(const std::vector<hostInfo>& hosts) {
  for (const auto& h : hosts) {
    if (!h.becomePass.empty()) return true;
  }
  return false;
}

// parallel's run, with the status line of --progress on a terminal; the
// signals that stop a run are passed on to parallel while it runs. A stage
// of a rollout also leaves parallel's notices about its --halt out.
// What the status line of --progress names: the stage of a rollout (empty
// outside one) and the number of the words after each zembo's target.
struct progressNames {
  std::string stage;
  size_t commandWords = 0;
  std::map<std::string, std::string> shown;  // target -> name and target, where they differ
};

// The targets of the hosts whose inventory name differs, each to "name
// (target)"; a target of two hosts stays as it is, as it cannot tell which.
std::map<std::string, std::string> shownNamesOf(const std::vector<hostInfo>& hosts) {
  std::map<std::string, std::string> shown;
  std::map<std::string, size_t> hostsOf;
  for (const auto& h : hosts) {
    if (++hostsOf[h.resolved] > 1) shown.erase(h.resolved);
    if (hostsOf[h.resolved] == 1 && !h.name.empty() && h.name != h.resolved)
      shown[h.resolved] = h.name + " (" + h.resolved + ")";
  }
  return shown;
}

// How a run of parallel goes: the runner of its jobs, the environment they
// start with, and the interrupt that follows parallel.
struct jobsContext {
  fleetRunner& runner;
  const base::environment& env;
  interruptWatch& interrupts;
};

base::result<int> runWithProgress(const jobsContext& jobs, const parallelPlan& plan,
                                  const runDirectory* dir, bool wanted, size_t total,
                                  const progressNames& names, bool inStages = false) {
  std::unique_ptr<progressLine> line;
  parallelStreams streams;
  if (wanted && isatty(STDERR_FILENO)) {
    line = std::make_unique<progressLine>(dir ? dir->outcomes() : outcomeStore{}, total,
                                          names.stage, names.commandWords);
    line->nameHosts(names.shown);
    if (auto failed = line->openRelay()) return *failed;
    streams = {.out = line->childStdout(), .err = line->childStderr()};
  }
  // Every run leaves out parallel's warning about a slow start, which the
  // fleet's default number of jobs brings on a busy machine.
  auto notices = std::make_unique<parallelNotices>();
  if (auto failed = notices->open(line ? line->childStderrFd() : STDERR_FILENO, inStages)) {
    return *failed;
  }
  streams.err = notices->childStderr();
  interruptWatch& interrupts = jobs.interrupts;
  const std::string dirPath = dir ? dir->path() : "";
  auto started = [&line, &notices, &interrupts](pid_t pid) {
    interrupts.follow(pid);
    if (notices) notices->started();
    if (line) line->start(pid);
  };
  auto ended = jobs.runner.runJobs(
      plan, {.dir = dirPath, .env = jobs.env, .started = started, .streams = streams});
  interrupts.follow(0);
  if (notices) notices->finish();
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
  const runDirectory& dir;
  const jobsContext& jobs;
};

rolloutOptions rolloutOf(const fleetOptions& opts) {
  return {.canary = static_cast<size_t>(opts.canary), .batch = opts.batch, .maxFail = opts.maxFail};
}

// "canary", "batch 2 of 5", or empty for the one stage of --max-fail alone.
std::string stageName(const fleetOptions& opts, size_t hosts, size_t begin) {
  const auto stages = rolloutStages(hosts, rolloutOf(opts));
  const size_t canaries = opts.canary > 0 ? 1 : 0;
  if (canaries && begin == 0) return "canary";
  if (!opts.batch) return "";
  for (size_t i = canaries; i < stages.size(); ++i) {
    if (stages[i].first == begin) {
      return "batch " + std::to_string(i + 1 - canaries) + " of " +
             std::to_string(stages.size() - canaries);
    }
  }
  return "";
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
  how.jobLog = run.dir.jobLog(begin);
  run.dir.markStageOutcomes(begin);
  how.env = &run.jobs.env;
  parallelPlan plan = planDispatch(slice, run.zemboFlags, run.commandArgs, how);
  progress(run.opts.verbose, plan.display);
  if (run.how.capture && run.how.capture->copies()) {
    const int dirFd = run.how.capture->outputDirFd;
    if (auto failed = removeOutputFiles(dirFd, run.opts.outputDir, outputFilesOf(slice))) {
      return *failed;
    }
  }
  const progressNames names{.stage = stageName(run.opts, run.hosts.size(), begin),
                            .commandWords = run.commandArgs.size(),
                            .shown = shownNamesOf(slice)};
  auto status =
      runWithProgress(run.jobs, plan, &run.dir, run.opts.progress, run.hosts.size(), names, true);
  if (!status) return status.err();
  run.dir.setAsideStageOutcomes(begin, end - begin);
  auto jobLog = base::readWholeFile(how.jobLog);  // none when parallel wrote none
  stageResult result = countJobLog(jobLog ? *jobLog : "");
  result.status = *status;
  result.targets = targetsOf(slice);
  for (size_t seq : result.failedJobs) {
    if (seq >= 1 && seq <= slice.size()) result.failedTargets.push_back(slice[seq - 1].resolved);
  }
  return result;
}

// The hosts in the stages of --canary and --batch, within --max-fail; says on
// standard error why it stopped, if it did.
base::result<rolloutEnd> runInStages(const stagedRun& run) {
  const rolloutOptions stages = rolloutOf(run.opts);
  // After a stop signal no further stage starts: an empty stage stands for it.
  auto ended = runRollout(
      run.hosts.size(), stages,
      [&run](size_t begin, size_t end, size_t halt) {
        if (run.jobs.interrupts.caught()) return base::result<stageResult>(stageResult{});
        return runStage(run, begin, end, halt);
      },
      [&run](const std::string& line) {
        if (!run.jobs.interrupts.caught()) std::cerr << line << "\n" << std::flush;
      });
  if (ended && ended->stopped) std::cerr << ended->why << "\n" << std::flush;
  return ended;
}

// The hosts as --gather names them: where the inventory gives no name, the target.
std::vector<gatheredHost> gatheredHostsOf(const std::vector<hostInfo>& hosts) {
  std::vector<gatheredHost> named;
  for (const auto& h : hosts) named.push_back({h.name.empty() ? h.resolved : h.name, h.resolved});
  return named;
}

// The outcome lines of the jobs (and the sweep's) matched to the hosts, the
// refused hosts after them, and what the options ask for written; returns
// the status, or 1 when a report failed after a run that succeeded.
int reportOutcomes(const fleetRequest& request, const runInfo& run, const runDirectory& dir,
                   const std::string& sweptOutcomes, bool stoppedEarly, int status,
                   bool keptForJunit) {
  const auto& hosts = request.hosts;
  const auto& refused = request.refused;
  const fleetOptions& opts = request.opts;
  auto outcomes = matchOutcomes(targetsOf(hosts), readOutcomeText(dir.outcomes()) + sweptOutcomes,
                                stoppedEarly);
  for (size_t i = 0; i < outcomes.size() && i < hosts.size(); ++i) outcomes[i].name = hosts[i].name;
  outcomes.insert(outcomes.end(), refused.begin(), refused.end());
  auto failed = reportRun(opts, run, outcomes, opts.json ? dir.path() : "");
  if (!failed && !opts.junitPath.empty()) {
    const bool kept = opts.gather || opts.json || keptForJunit;
    failed = writeJunit(opts.junitPath, run, outcomes, kept ? dir.path() : "");
  }
  if (failed) {
    fail(*failed);
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int dispatchFleet(const fleetRequest& request) {
  const runLayout layout = layoutOf(request.opts.workersPath, request.opts.wantsOutcomes(),
                                    request.zemboFlags, request.commandArgs);
  return dispatchFleet(request, *chooseRunner(layout));
}

int dispatchFleet(const fleetRequest& request, fleetRunner& runner) {
  const auto& [hosts, zemboFlags, commandArgs, opts, pattern, refused, env] = request;
  interruptWatch interrupts;
  const runLayout layout =
      layoutOf(opts.workersPath, opts.wantsOutcomes(), zemboFlags, commandArgs);
  // The directory comes before the plan when the plan names files in it (or
  // on workers, --gather, a rollout), else after it.
  std::optional<runDirectory> dir;
  const bool keepsOutput = opts.gather || opts.json;
  // JUnit alone keeps the heads of the streams for its cases, on this machine.
  const bool keepsForJunit = !opts.junitPath.empty() && !keepsOutput && !layout.onWorkers();
  if (runner.needsDirectoryFirst() || keepsOutput || keepsForJunit || opts.rollsOut()) {
    if (auto failed = makeRunDirectory(layout, dir)) return fail(*failed);
  }
  dispatchOptions how{.jobs = opts.jobs, .live = opts.live, .helper = ownProgram(), .env = &env};
  runner.shapePlan(how, dir ? &*dir : nullptr, needsPasswords(hosts));
  base::uniqueFd outputDir;
  if (!opts.outputDir.empty() && !hosts.empty()) {
    auto opened = openOutputDir(opts.outputDir);
    if (!opened) return fail(opened.err());
    outputDir = std::move(*opened);
  }
  outputCapture capture{.writer = how.helper,
                        .outputDirFd = outputDir.get(),
                        .gatherDir = keepsOutput ? dir->path() : "",
                        .keepDir = keepsForJunit ? dir->path() : ""};
  if (capture.any()) how.capture = &capture;
  // Every stage of a rollout plans its own slice, with the same passwords as
  // the whole fleet's plan: they are served from here, while the run goes.
  parallelPlan plan = planDispatch(hosts, zemboFlags, commandArgs, how);
  if (!hosts.empty() && !opts.rollsOut()) progress(opts.verbose, plan.display);
  if (auto tooLong = checkJobLines(hosts, plan.jobBytes, jobLineLimit(env))) return fail(*tooLong);
  std::unique_ptr<passwordServer> passwordsServed;
  if (!plan.passwords.empty()) {
    auto started = passwordServer::start(how.passwordSocket, std::move(plan.passwords));
    if (!started) return fail(started.err());
    passwordsServed = std::move(*started);
  }
  if (!dir && (opts.wantsOutcomes() || plan.readsFiles())) {
    if (auto failed = makeRunDirectory(layout, dir)) return fail(*failed);
  }
  base::environment jobsEnv = env;
  // Each outcome line carries the number of its job, so that two hosts of
  // one target keep their own outcomes.
  if (opts.wantsOutcomes()) jobsEnv.set(base::kOutcomeJobVariable, "PARALLEL_SEQ");
  if (auto failed = runner.prepare({.plan = plan,
                                    .dir = dir ? &*dir : nullptr,
                                    .outcomes = opts.wantsOutcomes(),
                                    .anyHost = !hosts.empty(),
                                    .interrupts = interrupts},
                                   jobsEnv)) {
    return fail(*failed);
  }
  const jobsContext jobs{.runner = runner, .env = jobsEnv, .interrupts = interrupts};

  const auto began = std::chrono::steady_clock::now();
  runInfo run{.pattern = pattern,
              .command = commandArgs,
              .start = base::utcTimestamp(std::chrono::system_clock::now())};
  int status = 0;
  bool stopped = false;
  const bool runs = !hosts.empty() && !interrupts.caught();
  if (runs && opts.rollsOut()) {
    auto ended = runInStages({hosts, zemboFlags, commandArgs, opts, how, *dir, jobs});
    if (!ended) return fail(ended.err());
    status = ended->status;
    stopped = ended->stopped;
  } else if (runs) {
    if (capture.copies()) {
      if (auto failed = removeOutputFiles(outputDir.get(), opts.outputDir, outputFilesOf(hosts))) {
        return fail(*failed);
      }
    }
    auto ended =
        runWithProgress(jobs, plan, dir ? &*dir : nullptr, opts.progress, hosts.size(),
                        {.commandWords = commandArgs.size(), .shown = shownNamesOf(hosts)});
    if (!ended) return fail(ended.err());
    status = *ended;
  }
  // Stopped: what the workers still hold goes, and the status says which signal it was.
  const int stoppedBy = interrupts.caught();
  std::string sweptOutcomes;
  if (stoppedBy != 0 && !hosts.empty()) {
    // What the workers still held matches by target: their positions are gone.
    std::string swept = runner.sweep(dir ? &*dir : nullptr, interrupts);
    if (!swept.empty()) sweptOutcomes = stageMark(std::nullopt) + swept;
  }
  if (stoppedBy != 0) status = interruptedStatus(stoppedBy);
  status = withRefused(status, refused.size());
  run.end = base::utcTimestamp(std::chrono::system_clock::now());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (opts.gather) printGathered(dir->path(), gatheredHostsOf(hosts));
  if (!opts.wantsOutcomes()) return status;
  return reportOutcomes(request, run, *dir, sweptOutcomes, stopped || stoppedBy != 0, status,
                        keepsForJunit);
}

}  // namespace kestrane
