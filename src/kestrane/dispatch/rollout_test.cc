/*
 * Checks the way from an option's text to the verdict on a rollout. A parsed share sets the batch
 * size or the failure limit, the fleet is cut into half-open ranges of positions, and runRollout
 * hands these in turn to a runner, with the number of failures at which to halt. The runners here
 * make up their results in memory, so the tests see which stages were asked for and how results
 * turn into status, message and stage lines.
 */
#include "kestrane/dispatch/rollout.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrane {
namespace {

TEST(HostShare, ReadsCountsAndPercentagesAndRoundsSharesDown) {
  struct row {
    const char* text;
    // The share is rounded down and may be 0, while a batch has at least one host: 1% of 50 is
    // 0.5, so share 0 and batch 1. A count is not cut to the fleet: 3 stays 3 for 2 hosts.
    size_t hosts, share, batch;
  };
  const row rows[] = {
      {"2", 40, 2, 2},  {"5%", 40, 2, 2},     {"10%", 25, 2, 2}, {"34%", 6, 2, 2},
      {"1%", 50, 0, 1}, {"100%", 7, 7, 7},    {"0", 9, 0, 1},    {"0%", 9, 0, 1},
      {"50%", 1, 0, 1}, {"99%", 100, 99, 99}, {"3", 2, 3, 3},
  };
  for (const auto& r : rows) {
    auto share = parseHostShare("--max-fail", r.text, true);
    ASSERT_TRUE(share) << r.text;
    EXPECT_EQ(share->of(r.hosts), r.share) << r.text << " of " << r.hosts;
    EXPECT_EQ(batchSize(*share, r.hosts), r.batch) << r.text << " of " << r.hosts;
    EXPECT_EQ(share->text(), r.text);
  }
  for (const char* bad :
       {"", "%", "x", "-1", "1.5", "101%", "5%%", " 5", "2x", "99999999999999999999"}) {
    auto share = parseHostShare("--max-fail", bad, true);
    ASSERT_FALSE(share) << bad;
    EXPECT_EQ(share.err().message().rfind("--max-fail needs ", 0), 0u) << share.err().message();
  }
  EXPECT_FALSE(parseHostShare("--batch", "0", false));
  EXPECT_FALSE(parseHostShare("--batch", "0%", false));
}

std::string stagesText(size_t hosts, const rolloutOptions& how) {
  std::string out;
  for (auto [b, e] : rolloutStages(hosts, how)) {
    out += "[" + std::to_string(b) + "," + std::to_string(e) + ")";
  }
  return out;
}

TEST(Rollout, CutsTheFleetIntoCanaryAndBatches) {
  EXPECT_EQ(stagesText(5, {}), "[0,5)");
  EXPECT_EQ(stagesText(5, {.canary = 1, .batch = hostShare{2, false}}), "[0,1)[1,3)[3,5)");
  EXPECT_EQ(stagesText(6, {.batch = hostShare{2, false}}), "[0,2)[2,4)[4,6)");
  // 30% of 7 is 2.1, so batches of 2, and the last takes the one host left.
  EXPECT_EQ(stagesText(7, {.batch = hostShare{30, true}}), "[0,2)[2,4)[4,6)[6,7)");
  // A canary larger than the fleet is the whole fleet, with no empty stage after it.
  EXPECT_EQ(stagesText(3, {.canary = 5}), "[0,3)");
  EXPECT_EQ(stagesText(4, {.canary = 2}), "[0,2)[2,4)");
  EXPECT_EQ(stagesText(0, {.canary = 2}), "");
}

TEST(Rollout, CountsTheJobsOfAJobLog) {
  std::string log =
      "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
      "1\t:\t1.0\t0.1\t0\t0\t0\t0\tzembo a -- x\n"
      "3\t:\t1.0\t0.1\t0\t0\t3\t0\tzembo c -- x\ty\n"
      "2\t:\t1.0\t0.1\t0\t0\t0\t9\tzembo b -- x\n"
      "4\t:\t1.0\t0.1\t0\t0\t0\t0\tzembo d -- x\n";
  // Job 3 fails by its exit value and job 2 by its signal with exit value 0, which makes 2 of 4.
  // The header is not counted, and the tab inside job 3's command adds no job.
  stageResult counted = countJobLog(log);
  EXPECT_EQ(counted.started, 4u);
  EXPECT_EQ(counted.failed, 2u);
  EXPECT_EQ(countJobLog("").started, 0u);
}

// A runner whose hosts fail when listed, recording each stage and its halt.
struct fakeFleet {
  std::set<size_t> failing;
  std::vector<std::string> calls;
  size_t haltStartsAt = 0;  // a stage that halts starts only this many hosts; 0: all

  stageRunner runner() {
    // The lambda keeps a pointer to this object, so the fleet must outlive the runner; calls goes
    // on growing over the stages.
    return [this](size_t begin, size_t end, size_t halt) -> base::result<stageResult> {
      calls.push_back(std::to_string(begin) + "-" + std::to_string(end) + " halt " +
                      std::to_string(halt));
      stageResult r;
      for (size_t i = begin; i < end; ++i) {
        // Plays a halt as a fixed number of started hosts: with 4, hosts 0 to 3 start and the rest
        // of the stage does not.
        if (halt && haltStartsAt && r.started == haltStartsAt) break;
        ++r.started;
        if (failing.count(i)) ++r.failed;
      }
      r.status = static_cast<int>(r.failed);
      return r;
    };
  }
};

TEST(Rollout, AFailedCanaryStopsTheRestWithTheCanarysStatus) {
  fakeFleet fleet{.failing = {0}};
  auto end = runRollout(40, {.canary = 2, .batch = hostShare{10, false}}, fleet.runner());
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->status, 1);
  EXPECT_EQ(end->why, "kestrane: stopping: 1 of 2 canary hosts failed, 38 hosts not started");
  EXPECT_EQ(fleet.calls, std::vector<std::string>({"0-2 halt 0"}));
}

TEST(Rollout, TheFailureLimitGoesToParallelAndCountsAcrossBatches) {
  // Alone: parallel halts after the third failure and says how many ran.
  fakeFleet alone{.failing = {1, 2, 3, 4}, .haltStartsAt = 4};
  auto end = runRollout(40, {.maxFail = hostShare{2, false}}, alone.runner());
  ASSERT_TRUE(end);
  // A limit of 2 allows two failures, so the third one halts: halt is the limit plus one.
  EXPECT_EQ(alone.calls, std::vector<std::string>({"0-40 halt 3"}));
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->why, "kestrane: stopping: 3 of 40 hosts failed, more than --max-fail 2");

  // In batches each stage may fail only what is left of the limit.
  fakeFleet batched{.failing = {1, 5, 6}};
  // 20% of 10 hosts allows 2 failures. Host 1 fails in the first batch, which lowers halt from 3
  // to 2; hosts 5 and 6 then make 3 in all, and the third batch is not asked for.
  end = runRollout(10, {.batch = hostShare{4, false}, .maxFail = hostShare{20, true}},
                   batched.runner());
  ASSERT_TRUE(end);
  EXPECT_EQ(batched.calls, std::vector<std::string>({"0-4 halt 3", "4-8 halt 2"}));
  EXPECT_EQ(end->why,
            "kestrane: stopping in batch 2 of 3: 3 of 10 hosts failed, more than --max-fail 20%");
  // The status is that of the batch that stopped, with 2 failures, not the 3 of the whole run.
  EXPECT_EQ(end->status, 2);

  // The limit reached with the last hosts stops nothing.
  fakeFleet last{.failing = {8, 9}};
  // Hosts 8 and 9 both fail in the second batch, over the limit of 1, but no host is left to hold
  // back.
  end =
      runRollout(10, {.batch = hostShare{5, false}, .maxFail = hostShare{1, false}}, last.runner());
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(end->why, "");
  EXPECT_EQ(end->status, 2);  // parallel's count of failed jobs over the whole fleet
}

TEST(Rollout, WithoutAStopTheStatusIsParallelsOwnRule) {
  fakeFleet none;
  auto end = runRollout(9, {.batch = hostShare{3, false}}, none.runner());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 0);
  EXPECT_EQ(none.calls.size(), 3u);

  // A stage that parallel ended with a status of its own passes it on.
  auto signalled = runRollout(4, {.batch = hostShare{2, false}},
                              [](size_t, size_t stop, size_t) -> base::result<stageResult> {
                                // The stage that ends at 2 is the first of two and gives 255
                                // without setting a failure count; the 0 of the stage after it
                                // must not replace that.
                                return stageResult{.status = stop == 2 ? 255 : 0, .started = 2};
                              });
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->status, 255);
}

// The stage lines: the canary that passed, each batch of --batch before it
// starts, and the stop with the hosts that failed.
TEST(Rollout, SaysWhichStageRunsAndWhichHostsStoppedIt) {
  auto named = [](const std::set<size_t>& failing) {
    // Copies the set, so the runner does not depend on the caller's. Unlike fakeFleet it also
    // fills in the names, which the "(failed: ...)" ending needs.
    return [failing](size_t begin, size_t end, size_t) -> base::result<stageResult> {
      stageResult r;
      for (size_t i = begin; i < end; ++i) {
        const std::string target = "h" + std::to_string(i);
        r.targets.push_back(target);
        ++r.started;
        if (!failing.count(i)) continue;
        ++r.failed;
        r.failedTargets.push_back(target);
      }
      r.status = static_cast<int>(r.failed);
      return r;
    };
  };
  struct {
    const char* name;
    size_t hosts;
    rolloutOptions how;
    std::set<size_t> failing;
    std::vector<std::string> said;
    // The stop comes back here and is not among the lines said. Batches are numbered without the
    // canary: 6 hosts less 1 leave 5, in twos 3 batches. Of the seven failed hosts 3 to 9, five
    // are named and 2 counted.
    std::string why;
  } cases[] = {
      {"all pass",
       5,
       {.canary = 1, .batch = hostShare{2, false}},
       {},
       {"kestrane: canary passed: 1 host (h0)", "kestrane: batch 1 of 2: 2 hosts",
        "kestrane: batch 2 of 2: 2 hosts"},
       ""},
      {"canary fails",
       5,
       {.canary = 2, .batch = hostShare{2, false}},
       {1},
       {},
       "kestrane: stopping: 1 of 2 canary hosts failed, 3 hosts not started (failed: h1)"},
      {"a batch goes over the limit",
       6,
       {.canary = 1, .batch = hostShare{2, false}, .maxFail = hostShare{0, false}},
       {2},
       {"kestrane: canary passed: 1 host (h0)", "kestrane: batch 1 of 3: 2 hosts"},
       "kestrane: stopping in batch 1 of 3: 1 of 6 hosts failed, more than --max-fail 0 "
       "(failed: h2)"},
      {"no batches, no batch lines",
       4,
       {.canary = 1},
       {},
       {"kestrane: canary passed: 1 host (h0)"},
       ""},
      {"many failed",
       20,
       {.batch = hostShare{10, false}, .maxFail = hostShare{1, false}},
       {3, 4, 5, 6, 7, 8, 9},
       {"kestrane: batch 1 of 2: 10 hosts"},
       "kestrane: stopping in batch 1 of 2: 7 of 20 hosts failed, more than --max-fail 1 "
       "(failed: h3, h4, h5, h6, h7 and 2 more)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> said;
    auto end = runRollout(c.hosts, c.how, named(c.failing),
                          [&said](const std::string& line) { said.push_back(line); });
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(said, c.said) << c.name;
    EXPECT_EQ(end->why, c.why) << c.name;
  }
}

TEST(Rollout, TheJobLogNamesTheFailedJobs) {
  const std::string log =
      "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
      "3\t:\t1.0\t0.1\t0\t0\t0\t0\tzembo c -- x\n"
      "1\t:\t1.0\t0.1\t0\t0\t3\t0\tzembo a -- x\n"
      "2\t:\t1.0\t0.1\t0\t0\t0\t9\tzembo b -- x\n";
  // The numbers come from the Seq column, not from the place in the log, where jobs 1 and 2 are
  // the second and third rows.
  EXPECT_EQ(countJobLog(log).failedJobs, std::vector<size_t>({1, 2}));
}

}  // namespace
}  // namespace kestrane
