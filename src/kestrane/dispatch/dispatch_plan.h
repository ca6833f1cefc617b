// The plan of the zembo runs through GNU parallel, started once.
//
// Shared-command form, when no target has options of its own:
//   parallel --will-cite --tag zembo FLAGS... {} COMMAND... ::: TARGET...
// or, when the targets would not fit on one command line, the same with
// ":::: -" and the targets on parallel's standard input, one a line.
// Per-host form otherwise, one shell line per target on parallel's standard input:
//   { echo '=== web1 ==='; zembo FLAGS... --port 22 web1 ./deploy/install; }
//
// Every word reaches zembo exactly as given: words are quoted for bash (see
// bash_word.h) and parallel is told to run its jobs with bash. A become
// password never appears on a command line, and each job gets only its own
// host's: the line asks the run's password socket for it (see
// password_server.h; on workers, it reads a variable of the stage's file
// that is not exported).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "kestrane/common/verbose.h"
#include "kestrane/dispatch/job_capture.h"
#include "kestrane/dispatch/worker_stage.h"
#include "kestrane/inventory/host_info.h"

namespace kestrane {

// The targets left after duplicates, a "Skipping duplicate" line for each
// record dropped, and a notice naming it for standard error.
struct uniqueHosts {
  std::vector<hostInfo> hosts;
  progressLines display;
  std::vector<std::string> notices;
};

// Drops every record that an earlier record repeats, target and own options
// alike, keeping the order: two hosts of one address at different ports or
// as different users both run.
uniqueHosts dropDuplicates(const std::vector<hostInfo>& hosts);

// How parallel runs the jobs: at most `jobs` at once (0: parallel's own
// default), and with `live` every line as soon as it is complete, tagged with
// its target. A live per-host plan reads the targets and the command lines
// from two files of NUL-ended records:
//   parallel --will-cite --line-buffer --null --tagstring {1} eval {2} :::: T ::::+ L
// With `workers` the jobs go to the worker machines (see worker_stage.h).
// Without workers the jobs ask for the become passwords at `passwordSocket`,
// through `helper` (kestrane itself).
// A stage of a rollout adds parallel's "--halt soon,fail=N" (`haltAfter`) and
// "--joblog FILE"; its hosts are those from position `firstIndex` of the
// fleet, which the names of the password variables and gathered files keep.
// With `capture` every job gets the redirections of job_capture.h; the
// shared form stays shared (its lines tagged as without them) unless the
// capture gathers, which takes the per-host form without headers.
// `env` is the environment parallel starts with (none: ours), against which
// the shared form's command line is measured.
struct dispatchOptions {
  int jobs = 0;
  bool live = false;
  const workerStage* workers = nullptr;
  std::string passwordSocket;
  std::string helper;
  size_t haltAfter = 0;
  std::string jobLog;
  size_t firstIndex = 0;
  const outputCapture* capture = nullptr;
  const base::environment* env = nullptr;
};

// What parallel is started with: its arguments, the lines for its standard
// input (none when empty), the become passwords (`passwords`, by the job's
// position, for the password socket; on workers `env`, the variables for the
// stage's environment file), and the same plan as the verbose display
// shows it, passwords hidden. A live
// per-host plan has no input; `liveTargets` and `liveLines` are the texts of
// the two files, whose paths the runner appends after "::::" and "::::+".
struct parallelPlan {
  std::vector<std::string> args;
  bool perHost = false;
  std::string input;
  std::string liveTargets, liveLines;
  std::string liveMore;  // a third file of records, after "::::+", where not empty
  std::map<size_t, std::string> passwords;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<workerStage> workers;
  progressLines display;
  // Per host, in order: the bytes of its job's command line as parallel runs
  // it (an estimate from above where parallel quotes it).
  std::vector<size_t> jobBytes;

  bool readsFiles() const { return !liveTargets.empty(); }
};

parallelPlan planDispatch(const std::vector<hostInfo>& hosts,
                          const std::vector<std::string>& zemboFlags,
                          const std::vector<std::string>& commandArgs,
                          const dispatchOptions& how = {});

}  // namespace kestrane
