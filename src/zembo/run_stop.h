// The ends a run can be given from outside: SIGINT, SIGTERM or SIGHUP, and
// the run's time limit. The first ends every child running here (SIGTERM,
// SIGKILL three seconds later for any still there) and lets the run go on to
// its cleanups, whose children are left alone; a second signal ends the
// process at once with 128 + its number.
//
//   runStop stop(cfg.timeLimit);  // before any other thread starts
//   auto failed = run(cfg);
//   if (stop.cause() == stopCause::timeLimit) ... exit 124
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "base/unique_fd.h"

namespace zembo {

enum class stopCause { none, timeLimit, signal };

class runStop {
 public:
  // Blocks the three signals in this thread, and so in every thread started
  // from it later, and watches them and the limit (zero: none) on a thread of
  // its own. Children start with an empty signal mask.
  explicit runStop(std::chrono::seconds limit);
  ~runStop();
  runStop(const runStop&) = delete;
  runStop& operator=(const runStop&) = delete;

  stopCause cause() const { return cause_.load(); }
  int signal() const { return signal_.load(); }  // with stopCause::signal

 private:
  void watch(std::chrono::seconds limit);
  void begin(stopCause cause, int signal);

  std::atomic<stopCause> cause_{stopCause::none};
  std::atomic<int> signal_{0};
  base::uniqueFd signals_;  // signalfd of the three
  base::uniqueFd done_;     // eventfd: the run is over, the watcher leaves
  std::thread watcher_;
};

// The exit status of a stopped run: 124 after the time limit, 128 + the
// signal's number after a signal (130 for SIGINT).
int stopExitStatus(stopCause cause, int signal);

}  // namespace zembo
