// The two ways a fleet run's jobs run: here, and on workers.
#include "kestrane/dispatch/fleet_runner.h"

#include "base/outcome_contract.h"
#include "base/process.h"
#include "kestrane/dispatch/password_server.h"
#include "kestrane/outcomes/report_file.h"

namespace kestrane {

namespace {

// After an interrupt on workers, where parallel's --cleanup does not come:
// sweepScript on each of them (in all at most the jobs' grace and a margin),
// and the outcome lines it printed.
// It runs in a process group of its own (timeout makes one), out of reach of
// further stop signals; a deliberate request ends it (interruptWatch).
std::string sweepWorkers(const workerStage& stage, interruptWatch& interrupts) {
  constexpr int kWaitTenths = 350, kSweepSeconds = 50;
  base::command sweep{
      .program = "timeout",
      .args = {"-s", "INT", std::to_string(kSweepSeconds), "parallel", "--will-cite", "--nonall",
               "--sshloginfile", stage.workersFile, sweepScript(stage, kWaitTenths)},
      .in = base::stdio::null(),
      .out = base::stdio::capture(),
      .ownProcessGroup = true};
  auto started = base::child::start(sweep);
  if (!started) return "";
  interrupts.sweeping(started->pid());
  auto ended = started->wait();
  static_cast<void>(ended);  // what the sweep printed is all we use
  interrupts.sweeping(0);
  return started->capturedStdout();
}

}  // namespace

base::result<int> fleetRunner::runJobs(const parallelPlan& plan, const jobsStart& start) {
  return runParallel(plan, start.env, start.dir, start.started, start.streams);
}

void localRunner::shapePlan(dispatchOptions& how, const runDirectory*, bool passwords) const {
  if (passwords) how.passwordSocket = newPasswordSocketName();
}

base::maybeError localRunner::prepare(const jobsSetup& setup, base::environment& env) {
  if (!setup.outcomes) return std::nullopt;
  const std::string& outcomeFile = setup.dir->outcomes().path;
  if (auto failed = writeReportFile(outcomeFile, "")) return failed;
  env.set(base::kOutcomeFileVariable, outcomeFile);
  return std::nullopt;
}

void workersRunner::shapePlan(dispatchOptions& how, const runDirectory* dir, bool) const {
  how.workers = dir->stage();
}

base::maybeError workersRunner::prepare(const jobsSetup& setup, base::environment& env) {
  if (!setup.anyHost) return std::nullopt;
  // A Ctrl-C also ends the tar here: then the run stops as any interrupted one.
  auto failed = setup.dir->stageFiles(setup.plan.env, env);
  if (failed && !setup.interrupts.caught()) return failed;
  return std::nullopt;
}

std::string workersRunner::sweep(const runDirectory* dir, interruptWatch& interrupts) {
  if (!dir->stage()->remote) return "";
  return sweepWorkers(*dir->stage(), interrupts);
}

std::unique_ptr<fleetRunner> chooseRunner(const runLayout& layout) {
  if (layout.onWorkers()) return std::make_unique<workersRunner>();
  return std::make_unique<localRunner>();
}

}  // namespace kestrane
