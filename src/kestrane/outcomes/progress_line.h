// The status line of --progress: redrawn in place on standard error while
// parallel runs, from the outcome lines written so far and the zembo
// processes running under parallel.
//
//   [kestrane] 12/20 done, 2 failed (1 timeout, 1 unreachable), 4 running, 37s
//   [kestrane] batch 2 of 5: 11/12 done, 0 failed, 1 running, 24s; web7 for 23s
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// The failures are shown by outcome, in the order of their names, when `failedBy` has them.
std::string progressText(size_t done, size_t total, size_t failed, size_t running, long seconds,
                         const std::map<std::string, size_t>& failedBy = {});

// A zembo run that has not ended: its target and how long it has run.
struct runningHost {
  std::string target;
  long seconds = 0;
};

// What the line says beyond the counts: the stage (empty outside a rollout)
// before them, and after them the running hosts, the oldest first with how
// long it has run, as many as fit in `width` columns and "+N" for the rest.
//   "[kestrane] canary: 0/1 done, ..., 1 running, 3s; web1 for 3s"
std::string progressWithHosts(const std::string& stage, const std::string& counts,
                              const std::vector<runningHost>& running, size_t width);

// The zembo processes below `ancestor` and the ssh processes it started
// itself (jobs on workers), from /proc; 0 when it cannot be read. With
// `hosts`, also the zembo runs' targets, oldest first: a zembo's target is
// the word before its last `commandWords` arguments.
size_t countRunningZembo(pid_t ancestor, std::vector<runningHost>* hosts = nullptr,
                         size_t commandWords = 0);

// parallel's standard output and error reach the terminal through the line:
// it erases itself before a host's output is written and is drawn again only
// once no host line is left unfinished, so the two never share a line.
class progressLine {
 public:
  // `stage` names the stage of a rollout, `commandWords` the number of the
  // arguments that follow the target on each zembo's command line.
  progressLine(outcomeStore outcomes, size_t total, std::string stage = "",
               size_t commandWords = 0);
  ~progressLine() { finish(); }

  // The pipes that parallel writes its output into instead of our own streams.
  base::maybeError openRelay();
  base::stdio childStdout() const { return base::stdio::fd(outWrite_.get()); }
  base::stdio childStderr() const { return base::stdio::fd(errWrite_.get()); }
  int childStderrFd() const { return errWrite_.get(); }

  // The running hosts by their names: each target found in `shown` is shown
  // as what it maps to ("web1 (10.0.0.5)"), the others as they are.
  void nameHosts(std::map<std::string, std::string> shown) { shown_ = std::move(shown); }

  // Starts redrawing and relaying, once parallel has been started with the
  // pipes; parallel is the process whose zembo children count as running.
  void start(pid_t parallel);
  // Stops, relays what is left, draws the final state and ends the line.
  // Calling it again does nothing.
  void finish();

 private:
  void draw(pid_t parallel);
  void erase();
  void loop(pid_t parallel);
  void relay();
  void pass(int to, const char* data, size_t size);

  outcomeStore outcomes_;
  size_t total_;
  std::string stage_;
  size_t commandWords_;
  std::map<std::string, std::string> shown_;
  std::chrono::steady_clock::time_point started_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false, running_ = false;
  bool drawn_ = false;     // the status line stands on the terminal
  bool lineOpen_ = false;  // a host line was written without its end
  base::uniqueFd outRead_, outWrite_, errRead_, errWrite_;
  std::thread thread_, relay_;
};

}  // namespace kestrane
