// A whole fleet run through a runner whose jobs do not run: the stages of a
// rollout, an interrupt and the outcomes, as the run asks its runner for them.
#include "kestrane/run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/outcome_contract.h"
#include "base/small_file.h"

namespace kestrane {
namespace {

// Answers each run of jobs as parallel and the zembo jobs would, from what
// is planted: each host's zembo status, an outcome line per host (unless it
// is silent) appended to the file that the jobs' environment names, a job
// log where the plan asks for one, and parallel's status, the number of
// failed jobs. It records the targets of every run and what the jobs saw.
class fakeRunner : public localRunner {
 public:
  // zembo's exit status by target (0 for the others), more outcome lines
  // written before a host's own, the hosts whose zembo writes none, the run
  // during which a SIGINT comes (1 for the first), what a sweep after a stop finds.
  std::map<std::string, int> statusOf;
  std::map<std::string, std::string> extraLines;
  std::set<std::string> silent;
  size_t interruptIn = 0;
  std::string sweptLines;

  std::vector<std::vector<std::string>> ran;  // the targets of each run
  std::vector<std::string> outcomeFiles;      // the outcome file each run's jobs were told
  size_t sweeps = 0;

  base::result<int> runJobs(const parallelPlan& plan, const jobsStart& start) override {
    if (start.started) start.started(0);
    auto from = std::find(plan.args.begin(), plan.args.end(), ":::");
    std::vector<std::string> targets(from == plan.args.end() ? from : from + 1, plan.args.end());
    ran.push_back(targets);
    const std::string file(start.env.get(base::kOutcomeFileVariable).value_or(""));
    outcomeFiles.push_back(file);
    std::string lines,
        jobLog = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\n";
    int failed = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
      const std::string& t = targets[i];
      const int status = statusOf.count(t) ? statusOf.at(t) : 0;
      failed += status != 0;
      jobLog += std::to_string(i + 1) + "\t:\t0\t0\t0\t0\t" + std::to_string(status) + "\t0\n";
      if (extraLines.count(t)) lines += extraLines.at(t) + "\n";
      if (!silent.count(t)) lines += outcomeLine(t, status) + "\n";
    }
    if (!file.empty()) appendTo(file, lines);
    auto log = std::find(plan.args.begin(), plan.args.end(), "--joblog");
    if (log != plan.args.end()) appendTo(*(log + 1), jobLog);
    if (ran.size() == interruptIn) raise(SIGINT);
    return failed;
  }

  std::string sweep(const runDirectory*, interruptWatch&) override {
    ++sweeps;
    return sweptLines;
  }

  static std::string outcomeLine(const std::string& target, int status) {
    return nlohmann::json{{base::kOutcomeHostKey, target},
                          {base::kOutcomeWordKey, status == 0 ? "ok" : "command-failed"},
                          {base::kOutcomeStatusKey, status},
                          {base::kOutcomeSignalKey, nullptr}}
        .dump();
  }

 private:
  static void appendTo(const std::string& path, const std::string& text) {
    auto had = base::readWholeFile(path);  // none before the first line
    const std::string before = had ? *had : "";
    ASSERT_FALSE(
        base::writeNewFile(path, before + text, 0600, base::fileCreation::replaceContents));
  }
};

std::vector<hostInfo> hostsNamed(const std::vector<std::string>& targets) {
  std::vector<hostInfo> hosts;
  for (const auto& t : targets) hosts.push_back({.resolved = t});
  return hosts;
}

struct runResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> outcomes;  // target, outcome
};

// The run's status and its report's hosts, for these hosts and options.
runResult runFleet(fakeRunner& runner, const std::vector<std::string>& targets, fleetOptions opts,
                   const std::vector<hostOutcome>& refused = {}) {
  char dir[] = "/tmp/kestrane-run-test-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  opts.reportPath = std::string(dir) + "/report.json";
  const auto hosts = hostsNamed(targets);
  const std::vector<std::string> flags, command = {"--", "true"};
  const auto env = base::environment::current();
  runResult result;
  result.status = dispatchFleet({hosts, flags, command, opts, "all", refused, env}, runner);
  const std::string text = base::readWholeFile(opts.reportPath).value();
  unlink(opts.reportPath.c_str());
  rmdir(dir);
  if (text.empty()) return result;
  const auto report = nlohmann::json::parse(text);
  for (const auto& h : report["hosts"]) {
    result.outcomes.emplace_back(h["target"].get<std::string>(), h["outcome"].get<std::string>());
  }
  return result;
}

using targetList = std::vector<std::vector<std::string>>;

TEST(FleetRun, RunsTheStagesOfARolloutOneAfterAnother) {
  struct rolloutCase {
    const char* name;
    int canary;
    std::optional<hostShare> batch, maxFail;
    std::map<std::string, int> statusOf;
    targetList wantRuns;
    int wantStatus;
    std::vector<std::string> wantOutcomes;
  };
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  const std::vector<rolloutCase> cases = {
      {"canary then batches of two",
       1,
       hostShare{.value = 2},
       std::nullopt,
       {},
       {{"a"}, {"b", "c"}, {"d", "e"}},
       0,
       {"ok", "ok", "ok", "ok", "ok"}},
      {"a failed canary stops the rest",
       1,
       hostShare{.value = 2},
       std::nullopt,
       {{"a", 3}},
       {{"a"}},
       1,
       {"command-failed", "not-started", "not-started", "not-started", "not-started"}},
      {"a failed batch within --max-fail goes on",
       0,
       hostShare{.value = 2},
       hostShare{.value = 1},
       {{"b", 1}},
       {{"a", "b"}, {"c", "d"}, {"e"}},
       1,
       {"ok", "command-failed", "ok", "ok", "ok"}},
      {"past --max-fail the next batch does not start",
       0,
       hostShare{.value = 2},
       hostShare{.value = 1},
       {{"a", 1}, {"b", 1}},
       {{"a", "b"}},
       2,
       {"command-failed", "command-failed", "not-started", "not-started", "not-started"}},
  };
  for (const auto& c : cases) {
    fakeRunner runner;
    runner.statusOf = c.statusOf;
    fleetOptions opts{.canary = c.canary, .batch = c.batch, .maxFail = c.maxFail};
    auto got = runFleet(runner, five, opts);
    EXPECT_EQ(runner.ran, c.wantRuns) << c.name;
    EXPECT_EQ(got.status, c.wantStatus) << c.name;
    std::vector<std::string> outcomes;
    for (const auto& [target, outcome] : got.outcomes) outcomes.push_back(outcome);
    EXPECT_EQ(outcomes, c.wantOutcomes) << c.name;
  }
}

TEST(FleetRun, AnInterruptStartsNoFurtherStageAndEndsWithItsStatus) {
  // A test started in the background may inherit SIGINT ignored, and an
  // ignored stop signal is left alone; here it has its default action.
  struct sigaction given = {}, byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGINT, &byDefault, &given), 0);
  fakeRunner runner;
  runner.interruptIn = 2;
  // c's line comes back only with the sweep after the stop.
  runner.silent = {"c"};
  runner.sweptLines = fakeRunner::outcomeLine("c", 4) + "\n";
  auto got =
      runFleet(runner, {"a", "b", "c", "d", "e"}, {.canary = 1, .batch = hostShare{.value = 2}});
  EXPECT_EQ(runner.ran, (targetList{{"a"}, {"b", "c"}}));
  EXPECT_EQ(got.status, 130);
  EXPECT_EQ(runner.sweeps, 1u);
  EXPECT_EQ(got.outcomes, (std::vector<std::pair<std::string, std::string>>{{"a", "ok"},
                                                                            {"b", "ok"},
                                                                            {"c", "command-failed"},
                                                                            {"d", "not-started"},
                                                                            {"e", "not-started"}}));
  // The watch is gone with the run: SIGINT has its own action again.
  struct sigaction now = {};
  sigaction(SIGINT, &given, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(FleetRun, FoldsTheOutcomeLinesOfTheJobsAndTheRefusedHosts) {
  fakeRunner runner;
  runner.statusOf = {{"b", 2}};
  runner.silent = {"c"};
  // An earlier line for a host counts less than its last.
  runner.extraLines = {{"a", fakeRunner::outcomeLine("a", 5)}};
  const std::vector<hostOutcome> refused = {{.target = "r", .outcome = "refused"}};
  auto got = runFleet(runner, {"a", "b", "c"}, {.summary = false}, refused);
  ASSERT_EQ(runner.ran, (targetList{{"a", "b", "c"}}));
  EXPECT_EQ(runner.sweeps, 0u);  // nothing stopped the run
  EXPECT_EQ(got.status, 2);      // parallel's one failed job and the refused host
  EXPECT_EQ(got.outcomes,
            (std::vector<std::pair<std::string, std::string>>{
                {"a", "ok"}, {"b", "command-failed"}, {"c", "no-outcome"}, {"r", "refused"}}));
}

TEST(FleetRun, TheJobsLearnTheOutcomeFileFromTheirEnvironmentAlone) {
  fakeRunner runner;
  unsetenv(base::kOutcomeFileVariable);
  runFleet(runner, {"a", "b"}, {.canary = 1});
  ASSERT_EQ(runner.outcomeFiles.size(), 2u);
  EXPECT_FALSE(runner.outcomeFiles[0].empty());
  EXPECT_EQ(runner.outcomeFiles[1], runner.outcomeFiles[0]);
  EXPECT_EQ(getenv(base::kOutcomeFileVariable), nullptr);

  // Without anything that reads outcomes, the jobs are told of no file.
  fakeRunner quiet;
  fleetOptions none;
  const auto hosts = hostsNamed({"a"});
  const std::vector<std::string> flags, command = {"--", "true"};
  const auto env = base::environment::current();
  EXPECT_EQ(dispatchFleet({hosts, flags, command, none, "all", {}, env}, quiet), 0);
  EXPECT_EQ(quiet.outcomeFiles, std::vector<std::string>{""});
}

}  // namespace
}  // namespace kestrane
