// The status line of --progress: redrawn in place on standard error while
// parallel runs, from the outcome lines written so far and the zembo
// processes running under parallel.
//
//   [kestrane] 12/20 done, 2 failed (1 timeout, 1 unreachable), 4 running, 37s
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// The failures are shown by outcome, in the order of their names, when `failedBy` has them.
std::string progressText(size_t done, size_t total, size_t failed, size_t running, long seconds,
                         const std::map<std::string, size_t>& failedBy = {});

// The zembo processes below `ancestor` and the ssh processes it started
// itself (jobs on workers), from /proc; 0 when it cannot be read.
size_t countRunningZembo(pid_t ancestor);

// parallel's standard output and error reach the terminal through the line:
// it erases itself before a host's output is written and is drawn again only
// once no host line is left unfinished, so the two never share a line.
class progressLine {
 public:
  progressLine(outcomeStore outcomes, size_t total);
  ~progressLine() { finish(); }

  // The pipes that parallel writes its output into instead of our own streams.
  base::maybeError openRelay();
  base::stdio childStdout() const { return base::stdio::fd(outWrite_.get()); }
  base::stdio childStderr() const { return base::stdio::fd(errWrite_.get()); }
  int childStderrFd() const { return errWrite_.get(); }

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
