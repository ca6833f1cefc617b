// Reading outcome lines and reports, writing reports; nlohmann-json and its
// exceptions stay in this file.
#include "kestrane/outcomes/fleet_report.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/outcome_contract.h"
#include "base/small_file.h"
#include "kestrane/outcomes/outcome_words.h"

namespace kestrane {

namespace {

using nlohmann::json;

// A report of a very large fleet, long error lines included, fits well below.
constexpr size_t kRetryFileMaxBytes = size_t{256} << 20;

// A job's outcome file from a worker holds one line: bounded, and read only
// when it is a regular file, so that a FIFO or a link to a device sent back
// cannot hang or flood the run.
constexpr size_t kJobOutcomeMaxBytes = size_t{4} << 20;

// A file that cannot be read gives the same empty text as an empty one, and readOutcomeText skips
// both.
std::string jobOutcomeText(const std::string& path) {
  base::smallFileRead read = base::readSmallFile(path, kJobOutcomeMaxBytes);
  return read.text.value_or("");
}

// The job numbers of the "o-N" files in a directory, in order.
std::vector<long> jobOutcomeFiles(const std::string& dirPath) {
  std::vector<long> jobs;
  DIR* dir = opendir(dirPath.c_str());
  // A directory that cannot be opened counts as one without outcomes.
  if (!dir) return jobs;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Fewer than three characters leaves no digit after "o-".
    if (name.size() < 3 || name.compare(0, 2, "o-") != 0) continue;
    if (name.find_first_not_of("0123456789", 2) != std::string::npos) continue;
    jobs.push_back(std::stol(name.substr(2)));
  }
  closedir(dir);
  // readdir gives no useful order, and sorting numbers instead of names puts o-2 before o-10.
  std::sort(jobs.begin(), jobs.end());
  return jobs;
}

// The member when it is there with the type asked for; absent, null or of another type all give
// nothing, so a malformed line does not throw here.
template <class T>
std::optional<T> optionalMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, double>) {
    if (it->is_number()) return it->get<double>();
  } else if constexpr (std::is_same_v<T, int>) {
    // A number with a fraction, such as 1.0, is not accepted as an int, while the double case
    // above takes any number.
    if (it->is_number_integer()) return it->get<int>();
  } else {
    if (it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The keys of the marks between the outcome lines (stageMark, positionMark).
constexpr const char* kFirstKey = "first";
constexpr const char* kPositionKey = "position";

// matchOutcomes and countOutcomes read these two members without a further check, so both must be
// strings.
bool isOutcomeObject(const json& j) {
  return optionalMember<std::string>(j, base::kOutcomeHostKey) &&
         optionalMember<std::string>(j, base::kOutcomeWordKey);
}

// Each line of the text that is a JSON object.
template <class F>
void forEachLine(const std::string& text, F&& visit) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions turned off, a broken line gives a discarded value, which is not an object
    // and so is skipped.
    json j = json::parse(line, nullptr, false);
    if (j.is_object()) visit(j);
  }
}

// Leaves out the marks between the outcome lines, which carry neither a host nor an outcome word.
template <class F>
void forEachOutcome(const std::string& text, F&& visit) {
  forEachLine(text, [&](const json& j) {
    if (isOutcomeObject(j)) visit(j);
  });
}

json nullable(const std::optional<int>& v) { return v ? json(*v) : json(nullptr); }

// readRetryList reads "name", "target" and "outcome" back from a report, so these keys must stay
// the same in both.
json hostJson(const hostOutcome& h) {
  return {
      {"name", h.shownName()},
      {"target", h.target},
      {"outcome", h.outcome},
      {"status", nullable(h.status)},
      {"signal", nullable(h.signal)},
      {"start", h.start.empty() ? json(nullptr) : json(h.start)},
      {"seconds", h.seconds ? json(*h.seconds) : json(nullptr)},
      {"stderr", h.stderrLine},
  };
}

}  // namespace

// A line that tells matchOutcomes at which target index the job numbers after it start. Without an
// index it holds null, which turns placing by job number off until the next such mark.
std::string stageMark(std::optional<size_t> firstIndex) {
  return json{{kFirstKey, firstIndex ? json(*firstIndex) : json(nullptr)}}.dump() + "\n";
}

// A line that gives the target index of the next outcome line alone.
std::string positionMark(size_t position) { return json{{kPositionKey, position}}.dump() + "\n"; }

// Returns one text for both kinds of store. With one file per job, a position mark made from the
// file's number goes before its lines.
std::string readOutcomeText(const outcomeStore& store) {
  if (!store.perJob) {
    auto text = base::readWholeFile(store.path);  // none when no host wrote a line
    return text ? *text : "";
  }
  std::string text;
  for (long job : jobOutcomeFiles(store.path)) {
    const auto number = static_cast<size_t>(job);
    // Job numbers start at 1, so 0 has no position, and the subtraction below would wrap around.
    if (number == 0) continue;
    std::string lines = jobOutcomeText(store.path + "/o-" + std::to_string(job));
    if (lines.empty()) continue;
    // File o-3 belongs to position 2, and so does the file numbered kSetAsideJob + 3. The latter
    // sorts behind, so when both name the host of that position, its line is the one matchOutcomes
    // keeps.
    text += positionMark(number > kSetAsideJob ? number - kSetAsideJob - 1 : number - 1) + lines;
  }
  return text;
}

std::string missingOutcome(bool stoppedEarly) {
  return stoppedEarly ? "not-started" : "no-outcome";
}

// Gives exactly one entry per target, in the order of targets. A line is placed by its position
// mark, else by its job number, else by its host name; within one of the maps the last line wins.
std::vector<hostOutcome> matchOutcomes(const std::vector<std::string>& targets,
                                       const std::string& outcomeText, bool stoppedEarly) {
  std::map<size_t, json> byPosition;
  std::map<std::string, json> byHost;
  // Starting at 0 lets a text without any stage mark be read as a single run, with job 1 as target
  // 0.
  std::optional<size_t> first = 0, position;
  forEachLine(outcomeText, [&](const json& j) {
    if (auto mark = j.find(kFirstKey); mark != j.end()) {
      first = mark->is_number_unsigned() ? std::optional(mark->get<size_t>()) : std::nullopt;
      return;
    }
    if (auto mark = j.find(kPositionKey); mark != j.end()) {
      position = mark->is_number_unsigned() ? std::optional(mark->get<size_t>()) : std::nullopt;
      return;
    }
    if (!isOutcomeObject(j)) return;
    // The mark is used up by this line, whether or not its position turns out to fit.
    std::optional<size_t> at = position;
    position.reset();
    auto job = j.find(base::kOutcomeJobKey);
    // After a stage mark of 5, job 2 belongs to index 5 + 2 - 1 = 6. A job number of 0 is refused
    // because it would point before the stage.
    if (!at && first && job != j.end() && job->is_number_unsigned() && job->get<size_t>() > 0) {
      at = *first + job->get<size_t>() - 1;
    }
    const std::string host = j[base::kOutcomeHostKey].get<std::string>();
    // The index is believed only if the target there has the name in the line; otherwise the line
    // is filed under its host name.
    if (at && *at < targets.size() && targets[*at] == host) {
      byPosition[*at] = j;
    } else {
      byHost[host] = j;
    }
  });
  std::vector<hostOutcome> out;
  for (size_t i = 0; i < targets.size(); ++i) {
    // Stands for a target without any line, and stays as the outcome when a line has an unknown
    // word.
    hostOutcome h{.target = targets[i], .outcome = missingOutcome(stoppedEarly)};
    const json* line = nullptr;
    // A line for the position goes first, so that a target listed twice can have two different
    // results. A line filed by name serves every entry with that name that has none of its own.
    if (auto it = byPosition.find(i); it != byPosition.end()) {
      line = &it->second;
    } else if (auto byTarget = byHost.find(targets[i]); byTarget != byHost.end()) {
      line = &byTarget->second;
    }
    if (line) {
      const json& j = *line;
      std::string word = j[base::kOutcomeWordKey].get<std::string>();
      if (isKnownOutcome(word)) h.outcome = word;
      h.status = optionalMember<int>(j, base::kOutcomeStatusKey);
      h.signal = optionalMember<int>(j, base::kOutcomeSignalKey);
      h.start = optionalMember<std::string>(j, base::kOutcomeStartKey).value_or("");
      h.seconds = optionalMember<double>(j, base::kOutcomeSecondsKey);
      h.stderrLine = optionalMember<std::string>(j, base::kOutcomeStderrKey).value_or("");
    }
    out.push_back(std::move(h));
  }
  return out;
}

// Counts outcome lines and not hosts: a host without a line is missing from done, and two lines
// for one host count twice. Words other than "ok" count as failures, unknown ones included.
outcomeCounts countOutcomes(const std::string& outcomeText) {
  outcomeCounts counts;
  forEachOutcome(outcomeText, [&](const json& j) {
    ++counts.done;
    std::string outcome = j[base::kOutcomeWordKey].get<std::string>();
    if (outcome == "ok") return;
    ++counts.failed;
    ++counts.failedBy[outcome];
  });
  return counts;
}

// Hosts that did not succeed count as failed, those without an outcome included, so succeeded and
// failed add up to hosts.
std::string reportJson(const runInfo& run, const std::vector<hostOutcome>& hosts) {
  json list = json::array();
  size_t succeeded = 0;
  for (const auto& h : hosts) {
    list.push_back(hostJson(h));
    if (h.succeeded()) ++succeeded;
  }
  json doc = {
      {"pattern", run.pattern},
      {"command", run.command},
      {"start", run.start},
      {"end", run.end},
      {"counts",
       {{"hosts", hosts.size()}, {"succeeded", succeeded}, {"failed", hosts.size() - succeeded}}},
      {"hosts", list},
  };
  // An error line from a host may hold bytes that are not UTF-8, on which dump would throw without
  // the replace handler.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Sorts the hosts of an earlier report into those to run again. One entry without a target or an
// outcome refuses the whole file, so no host is dropped silently.
base::result<retryList> readRetryList(const std::string& path) {
  base::smallFileRead read = base::readSmallFile(path, kRetryFileMaxBytes);
  if (!read.text) {
    if (!read.problem.empty()) return base::error("cannot read " + path + ": " + read.problem);
    return base::error("cannot read " + path);
  }
  json doc = json::parse(*read.text, nullptr, false);
  const char* notReport = " is not a report written by --report";
  // Text that is not JSON parses to a discarded value, fails the first test and gets the same
  // message as JSON of another shape.
  if (!doc.is_object() || !doc.contains("hosts") || !doc["hosts"].is_array()) {
    return base::error(path + notReport);
  }
  retryList list;
  for (const auto& h : doc["hosts"]) {
    auto target = h.is_object() ? optionalMember<std::string>(h, "target") : std::nullopt;
    auto outcome = h.is_object() ? optionalMember<std::string>(h, "outcome") : std::nullopt;
    if (!target || !outcome) return base::error(path + notReport);
    // Counted before the "ok" entries are skipped, so listed covers the successful hosts too.
    ++list.listed;
    if (*outcome == "ok") continue;
    // The name is preferred, and the target is kept only for an entry without one; each failed
    // entry lands in just one of the two sets.
    if (auto name = optionalMember<std::string>(h, "name")) {
      list.failedNames.insert(*name);
    } else {
      list.failedTargets.insert(*target);
    }
  }
  return list;
}

}  // namespace kestrane
