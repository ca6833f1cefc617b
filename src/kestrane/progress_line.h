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

namespace kestrane {

// The failures are shown by outcome, in the order of their names, when `failedBy` has them.
std::string progressText(size_t done, size_t total, size_t failed, size_t running, long seconds,
                         const std::map<std::string, size_t>& failedBy = {});

// The zembo processes below `ancestor` and the ssh processes it started
// itself (jobs on workers), from /proc; 0 when it cannot be read.
size_t countRunningZembo(pid_t ancestor);

class progressLine {
 public:
  progressLine(std::string outcomeFile, size_t total);
  ~progressLine() { finish(); }

  // Starts redrawing; parallel is the process whose zembo children count as running.
  void start(pid_t parallel);
  // Stops, draws the final state and ends the line. Calling it again does nothing.
  void finish();

 private:
  void draw(pid_t parallel);
  void loop(pid_t parallel);

  std::string outcomeFile_;
  size_t total_;
  std::chrono::steady_clock::time_point started_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false, running_ = false;
  std::thread thread_;
};

}  // namespace kestrane
