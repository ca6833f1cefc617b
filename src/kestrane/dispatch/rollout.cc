// The stages of a rollout and the decision after each one.
#include "kestrane/dispatch/rollout.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace kestrane {

namespace {

// parallel's own rule for the status of a run: the number of failed jobs, 101
// for more than 100.
constexpr int kManyFailed = 101;

std::string hostsWord(size_t n) { return n == 1 ? " host" : " hosts"; }

std::string limitText(size_t failed, size_t hosts, const hostShare& limit) {
  return std::to_string(failed) + " of " + std::to_string(hosts) + hostsWord(hosts) +
         " failed, more than --max-fail " + limit.text();
}

// " (web1, web2)", the first few targets and how many more; empty for none.
std::string namesText(const std::vector<std::string>& targets, std::string_view lead = "") {
  // Seven targets give the first five and " and 2 more".
  constexpr size_t kNamed = 5;
  if (targets.empty()) return "";
  std::string text = " (" + std::string(lead);
  for (size_t i = 0; i < targets.size() && i < kNamed; ++i) {
    text += (i > 0 ? ", " : "") + targets[i];
  }
  if (targets.size() > kNamed) text += " and " + std::to_string(targets.size() - kNamed) + " more";
  return text + ")";
}

}  // namespace

// The canary is cut to the number of hosts, and the batches fill the rest, the last one taking
// what is left: 10 hosts with a canary of 1 and a size of 4 give [0,1) [1,5) [5,9) [9,10). Without
// --batch the rest is one stage; no hosts give no stages. The size must be at least 1, or the loop
// would not advance.
std::vector<std::pair<size_t, size_t>> rolloutStages(size_t hosts, const rolloutOptions& how) {
  std::vector<std::pair<size_t, size_t>> stages;
  size_t at = std::min(how.canary, hosts);
  if (at > 0) stages.emplace_back(0, at);
  size_t size = how.batch ? batchSize(*how.batch, hosts) : hosts;
  while (at < hosts) {
    size_t end = std::min(hosts, at + size);
    stages.emplace_back(at, end);
    at = end;
  }
  return stages;
}

// Fills in the counts and the failed sequence numbers; the status and the target names stay at
// their defaults for the caller to set.
stageResult countJobLog(const std::string& text) {
  stageResult counted;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    // Reading stops after eight cells, so tabs in the command that follows them do no harm. A line
    // with fewer cells is not counted as a job.
    for (std::string cell; fields.size() < 8 && std::getline(cells, cell, '\t');) {
      fields.push_back(cell);
    }
    if (fields.size() < 8) continue;
    ++counted.started;
    // Cells 6 and 7 are the exit value and the signal. A job killed by a signal can show exit
    // value 0, so both must be 0.
    if (fields[6] == "0" && fields[7] == "0") continue;
    ++counted.failed;
    size_t seq = 0;
    auto [end, ec] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), seq);
    if (ec == std::errc() && end == fields[0].data() + fields[0].size()) {
      counted.failedJobs.push_back(seq);
    }
  }
  return counted;
}

// Runs the stages in order and decides after each one whether the next may start. An error from
// `run` ends the rollout at once and is passed on.
base::result<rolloutEnd> runRollout(size_t hosts, const rolloutOptions& how, const stageRunner& run,
                                    const stageVoice& say) {
  const auto stages = rolloutStages(hosts, how);
  const size_t canaries = how.canary > 0 ? 1 : 0, batches = stages.size() - canaries;
  // Without --max-fail the limit is all hosts, which the failures cannot exceed; this is why
  // how.maxFail can be read without a check where the limit is found to be passed.
  const size_t allowed = how.maxFail ? how.maxFail->of(hosts) : hosts;
  size_t failed = 0, started = 0;
  std::vector<std::string> failedTargets;
  int worst = 0;  // a status of parallel's own beyond the count of failed jobs
  for (size_t i = 0; i < stages.size(); ++i) {
    auto [begin, end] = stages[i];
    const bool isCanary = i < canaries;
    if (!isCanary && how.batch && say) {
      say("kestrane: batch " + std::to_string(i + 1 - canaries) + " of " + std::to_string(batches) +
          ": " + std::to_string(end - begin) + hostsWord(end - begin));
    }
    // The stage may use up what is left of the limit, and one failure more stops it: with 2
    // allowed and 1 failed so far, parallel halts at 2 further failures. The canary gets 0, no
    // halt, so all its hosts are tried.
    auto ran = run(begin, end, how.maxFail && !isCanary ? allowed - failed + 1 : 0);
    if (!ran) return ran.err();
    failed += ran->failed;
    started += ran->started;
    failedTargets.insert(failedTargets.end(), ran->failedTargets.begin(), ran->failedTargets.end());
    if (ran->status > kManyFailed) worst = ran->status;
    // Counted from the jobs that really started, so hosts skipped by a halt inside a stage are
    // included.
    const size_t left = hosts - started;
    // One failed canary host is enough, whatever --max-fail allows. When the canary was the whole
    // fleet there is nothing left to stop.
    if (isCanary && ran->failed > 0 && left > 0) {
      return rolloutEnd{.status = ran->status,
                        .stopped = true,
                        .why = "kestrane: stopping: " + std::to_string(ran->failed) + " of " +
                               std::to_string(end - begin) + " canary" + hostsWord(end - begin) +
                               " failed, " + std::to_string(left) + hostsWord(left) +
                               " not started" + namesText(failedTargets, "failed: ")};
    }
    if (isCanary && left > 0 && say) {
      say("kestrane: canary passed: " + std::to_string(end - begin) + hostsWord(end - begin) +
          namesText(ran->targets));
    }
    if (failed > allowed && left > 0) {
      std::string where =
          batches > 1 && !isCanary
              ? " in batch " + std::to_string(i + 1 - canaries) + " of " + std::to_string(batches)
              : "";
      return rolloutEnd{.status = ran->status,
                        .stopped = true,
                        .why = "kestrane: stopping" + where + ": " +
                               limitText(failed, hosts, *how.maxFail) +
                               namesText(failedTargets, "failed: ")};
    }
    // With one stage parallel's status is passed on as it came, not rebuilt from the job log.
    if (stages.size() == 1) return rolloutEnd{.status = ran->status};
  }
  // Two batches with 60 failures each make 120, reported as 101. A status above 101 from a stage
  // takes precedence over the count.
  int counted = static_cast<int>(std::min<size_t>(failed, kManyFailed));
  return rolloutEnd{.status = worst ? worst : counted};
}

}  // namespace kestrane
