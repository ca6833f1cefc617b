// A fleet run in stages: the canary hosts alone first, then the rest in
// batches, each stage one run of parallel that starts when the one before
// has ended, and a failure limit that parallel applies within a stage
// (--halt soon,fail=N: no new job, running ones finish) and this loop between
// stages.
//
//   --canary 1 --batch 2 on 5 hosts -> [0,1) [1,3) [3,5)
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "kestrane/dispatch/host_share.h"

namespace kestrane {

struct rolloutOptions {
  size_t canary = 0;
  std::optional<hostShare> batch, maxFail;
};

// The stages as [begin, end) ranges of host positions, in order.
std::vector<std::pair<size_t, size_t>> rolloutStages(size_t hosts, const rolloutOptions& how);

// What one stage's run came to: parallel's status, and from its job log how
// many of the stage's jobs ran and how many of those failed; `failedJobs`
// are the failed jobs' sequence numbers (1 for the stage's first host);
// `targets`, the stage's, and `failedTargets` where the runner knows them.
struct stageResult {
  int status = 0;
  size_t started = 0, failed = 0;
  std::vector<size_t> failedJobs;
  std::vector<std::string> targets, failedTargets;
};

// The jobs of a job log of parallel (--joblog), tab-separated with a heading
// line: a job failed when its exit value or its signal is not 0.
stageResult countJobLog(const std::string& text);

// Runs the hosts from `begin` to `end`; with `haltAfter` > 0 parallel starts
// no new job once that many of them have failed.
using stageRunner =
    std::function<base::result<stageResult>(size_t begin, size_t end, size_t haltAfter)>;

// How the staged run ended: its exit status, whether it stopped before every
// host had started, and then the line that says why.
struct rolloutEnd {
  int status = 0;
  bool stopped = false;
  std::string why;  // "kestrane: stopping: ..." with no line end
};

// `say` gets kestrane's line for a stage (no line end): "kestrane: canary
// passed: 1 host (web1)" once the canary succeeded, "kestrane: batch 2 of 5:
// 4 hosts" before each batch of --batch. The line of a stop names the hosts
// that failed, where the runner knows them: "... (failed: web3, web4)".
using stageVoice = std::function<void(const std::string&)>;

base::result<rolloutEnd> runRollout(size_t hosts, const rolloutOptions& how, const stageRunner& run,
                                    const stageVoice& say = {});

}  // namespace kestrane
