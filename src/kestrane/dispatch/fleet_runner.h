// How the jobs of a fleet run run, chosen once for the run from its layout:
// here, each job a zembo on this machine, or spread over worker machines
// (see worker_stage.h). The run's stages, its interrupt and its outcomes ask
// this one object what differs between the two; a test gives it a fake one
// whose jobs do not run.
//
//   auto runner = chooseRunner(layout);
//   runner->shapePlan(how, dir, passwords);        // where the jobs go
//   runner->prepare({...}, env);                   // what they need before the first starts
//   runner->runJobs(plan, {...});                  // once per stage of a rollout
//   if (stopped) swept = runner->sweep(dir, interrupts);
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "base/environment.h"
#include "base/error.h"
#include "kestrane/dispatch/dispatch_plan.h"
#include "kestrane/dispatch/interrupt.h"
#include "kestrane/dispatch/parallel_run.h"
#include "kestrane/dispatch/run_directory.h"

namespace kestrane {

// What the jobs need before the first of them starts.
struct jobsSetup {
  const parallelPlan& plan;
  const runDirectory* dir;  // null when the run has none
  bool outcomes = false;    // zembo writes outcome lines
  bool anyHost = false;
  const interruptWatch& interrupts;
};

// One run of parallel: the run's directory (empty when there is none), the
// environment parallel starts with, `started` with parallel's process id
// while it runs, and where its streams go.
struct jobsStart {
  const std::string& dir;
  const base::environment& env;
  std::function<void(pid_t)> started;
  parallelStreams streams;
};

class fleetRunner {
 public:
  virtual ~fleetRunner() = default;

  // Whether the run's directory must be there before the plan is made: a
  // plan on workers names the files of the stage in it.
  virtual bool needsDirectoryFirst() const = 0;

  // Where the plan sends the jobs and how each gets its host's become
  // password (`passwords`: some host has one): here from a password socket
  // of the run's own, on workers from the stage's file.
  virtual void shapePlan(dispatchOptions& how, const runDirectory* dir, bool passwords) const = 0;

  // What the jobs need before the first starts: here an empty outcome file,
  // named in `env` for every zembo; on workers the files they take along.
  // An error ends the run before any job.
  virtual base::maybeError prepare(const jobsSetup& setup, base::environment& env) = 0;

  // Runs one plan (the fleet's, or a stage's of a rollout) and returns
  // parallel's exit status.
  virtual base::result<int> runJobs(const parallelPlan& plan, const jobsStart& start);

  // After a stop signal: the outcome lines of the jobs that did not come
  // back. On workers a sweep of each of them removes what they still hold
  // and prints the lines; here nothing stays behind.
  virtual std::string sweep(const runDirectory* dir, interruptWatch& interrupts) = 0;
};

// Every job on this machine.
class localRunner : public fleetRunner {
 public:
  bool needsDirectoryFirst() const override { return false; }
  void shapePlan(dispatchOptions& how, const runDirectory* dir, bool passwords) const override;
  base::maybeError prepare(const jobsSetup& setup, base::environment& env) override;
  std::string sweep(const runDirectory*, interruptWatch&) override { return ""; }
};

// The jobs on the worker machines of the layout's workers file.
class workersRunner : public fleetRunner {
 public:
  bool needsDirectoryFirst() const override { return true; }
  void shapePlan(dispatchOptions& how, const runDirectory* dir, bool passwords) const override;
  base::maybeError prepare(const jobsSetup& setup, base::environment& env) override;
  std::string sweep(const runDirectory* dir, interruptWatch& interrupts) override;
};

std::unique_ptr<fleetRunner> chooseRunner(const runLayout& layout);

}  // namespace kestrane
