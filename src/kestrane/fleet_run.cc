// A private scratch directory under TMPDIR holds the outcome file and the
// live files for the run and is removed at its end.
#include "kestrane/fleet_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "base/process.h"
#include "base/utc_time.h"
#include "kestrane/fleet_report.h"
#include "kestrane/parallel_run.h"
#include "kestrane/progress_line.h"
#include "kestrane/summary_table.h"

namespace kestrane {

namespace {

constexpr const char* kOutcomeVariable = "ZEMBO_OUTCOME_FILE";

// A directory of our own that goes away with the object, with what is in it.
class scratchDir {
 public:
  static base::result<scratchDir> make() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrane-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      return base::error("cannot make a directory " + pattern + ": " + std::strerror(errno));
    }
    return scratchDir(pattern);
  }
  scratchDir(scratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  scratchDir& operator=(scratchDir&&) = delete;
  ~scratchDir() {
    if (path_.empty()) return;
    for (const char* name : {"/outcomes", "/targets", "/lines"}) unlink((path_ + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit scratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool colourFor(int fd) {
  const char* noColour = getenv("NO_COLOR");
  return isatty(fd) && !(noColour && *noColour);
}

// The report in a temporary file beside FILE, renamed over it when complete.
base::maybeError writeReport(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return base::error("cannot write report " + path + ": " + std::strerror(errno));
  bool ok = base::writeAll(fd, text);
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    unlink(temp.c_str());
    return base::error("cannot write report " + path + ": " + why);
  }
  return std::nullopt;
}

std::vector<std::string> targetsOf(const std::vector<hostInfo>& hosts) {
  std::vector<std::string> targets;
  for (const auto& h : hosts) targets.push_back(h.resolved);
  return targets;
}

// Writes what the options ask for after the run; an error when the report fails.
base::maybeError reportRun(const fleetOptions& opts, const runInfo& run,
                           const std::vector<hostOutcome>& outcomes) {
  if (opts.summary) std::cerr << summaryTable(outcomes, colourFor(STDERR_FILENO)) << std::flush;
  if (opts.reportPath.empty()) return std::nullopt;
  std::string text = reportJson(run, outcomes);
  if (opts.reportPath == "-") {
    std::cout << text << std::flush;
    return std::nullopt;
  }
  return writeReport(opts.reportPath, text);
}

int fail(const base::error& err) {
  std::cerr << "Error: " << err.message() << "\n" << std::flush;
  return 1;
}

}  // namespace

int dispatchFleet(const std::vector<hostInfo>& hosts, const parallelPlan& plan,
                  const fleetOptions& opts, const std::string& pattern,
                  const std::vector<std::string>& command) {
  std::optional<scratchDir> scratch;
  if (opts.wantsOutcomes() || plan.readsFiles()) {
    auto made = scratchDir::make();
    if (!made) return fail(made.err());
    scratch.emplace(std::move(*made));
  }
  const std::string outcomeFile = scratch ? scratch->path() + "/outcomes" : "";
  if (opts.wantsOutcomes()) {
    if (auto failed = writeReport(outcomeFile, "")) return fail(*failed);
    setenv(kOutcomeVariable, outcomeFile.c_str(), 1);
  }

  runInfo run{.pattern = pattern,
              .command = command,
              .start = base::utcTimestamp(std::chrono::system_clock::now())};
  int status = 0;
  if (!hosts.empty()) {
    std::unique_ptr<progressLine> line;
    if (opts.progress && isatty(STDERR_FILENO)) {
      line = std::make_unique<progressLine>(outcomeFile, hosts.size());
    }
    auto ended = runParallel(plan, scratch ? scratch->path() : "", [&line](pid_t pid) {
      if (line) line->start(pid);
    });
    if (line) line->finish();
    if (!ended) return fail(ended.err());
    status = *ended;
  }
  run.end = base::utcTimestamp(std::chrono::system_clock::now());
  if (!opts.wantsOutcomes()) return status;

  auto outcomes = matchOutcomes(targetsOf(hosts), readText(outcomeFile));
  if (auto failed = reportRun(opts, run, outcomes)) {
    fail(*failed);
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace kestrane
