// What each host's run came to, gathered from the lines zembo appends to the
// outcome file, and the JSON report of a whole fleet run that --report writes
// and --retry reads.
//
//   {"pattern":"web","command":["./deploy"],"start":"...","end":"...",
//    "counts":{"hosts":2,"succeeded":1,"failed":1},
//    "hosts":[{"target":"web1","outcome":"ok","status":0,"signal":null,
//              "start":"...","seconds":1.2,"stderr":""}, ...]}
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

struct hostOutcome {
  std::string target;
  std::string outcome = "no-outcome";  // no line: the run was ended before it wrote one
  std::optional<int> status;
  std::optional<int> signal;
  std::string start;  // UTC; empty when unknown
  std::optional<double> seconds;
  std::string stderrLine;  // the last line its children wrote on standard error
  std::string name;        // the inventory host name; empty when unknown

  bool succeeded() const { return outcome == "ok"; }
  // The inventory name where it is known, else the target.
  const std::string& shownName() const { return name.empty() ? target : name; }
  // The name, with the target beside it where they differ: "web1 (10.0.0.5)".
  std::string nameAndTarget() const {
    return shownName() == target ? target : shownName() + " (" + target + ")";
  }
};

// The outcome of a host that wrote no outcome line: "not-started" when the
// run was stopped before every host started (an interrupt, say), otherwise
// "no-outcome" (the run was ended before it could write one).
std::string missingOutcome(bool stoppedEarly);

// One record per target, in the targets' order, from the outcome file's
// text; a target without a line gets missingOutcome(stoppedEarly).
// A line belongs to a position by its job number (see
// base/outcome_contract.h), counted from the last mark of the text
// (stageMark, from 0 before any), or by the mark of its job's own file
// (positionMark) before it; a line that names another target than that of
// its position, or has no number, counts for every position of its target
// that has no line of its own. Any other line is passed over; of two lines
// for one position the last counts.
std::vector<hostOutcome> matchOutcomes(const std::vector<std::string>& targets,
                                       const std::string& outcomeText, bool stoppedEarly = false);

// The marks that matchOutcomes reads: the jobs that follow count from
// position `firstIndex` (a stage of a rollout), or nothing for lines whose
// numbers are not known (stageMark(std::nullopt)); the next line is of the
// host at `position`.
std::string stageMark(std::optional<size_t> firstIndex);
std::string positionMark(size_t position);

// Where a run's outcome lines are: one file that every zembo appends to, or,
// on workers, a directory of job outcome files ("o-N"), one for each job.
struct outcomeStore {
  std::string path;
  bool perJob = false;
};

// A job outcome file numbered kSetAsideJob + F + J holds job J of a stage
// that started at position F; any lower number N, job N of a run from 0.
inline constexpr size_t kSetAsideJob = 1000000000;

// The outcome lines written so far: the text of the outcome file, or of the
// job outcome files in the order of their numbers, each after the mark of
// its position.
std::string readOutcomeText(const outcomeStore& store);

// The number of lines in the text, how many of them say something else than
// "ok", and those by outcome.
struct outcomeCounts {
  size_t done = 0, failed = 0;
  std::map<std::string, size_t> failedBy;
};
outcomeCounts countOutcomes(const std::string& outcomeText);

struct runInfo {
  std::string pattern;
  std::vector<std::string> command;
  std::string start, end;
  double seconds = 0;  // the wall time from start to end
};

// The report, pretty-printed, with a line end.
std::string reportJson(const runInfo& run, const std::vector<hostOutcome>& hosts);

// The hosts of a report whose outcome was not "ok", and how many hosts it
// lists: by their names, and by their targets those without one (a report
// of a version that wrote none).
struct retryList {
  std::set<std::string> failedNames, failedTargets;
  size_t listed = 0;

  // Whether the host of this name and target failed: two hosts of one
  // target are told apart by their names.
  bool failed(const std::string& name, const std::string& target) const {
    return failedNames.count(name.empty() ? target : name) > 0 || failedTargets.count(target) > 0;
  }
};
base::result<retryList> readRetryList(const std::string& path);

}  // namespace kestrane
