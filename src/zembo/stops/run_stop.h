// The ends a run can be given from outside: SIGINT, SIGTERM or SIGHUP, and
// the run's time limit. The first ends every child running here (SIGTERM,
// SIGKILL three seconds later for any still there) and lets the run go on to
// its cleanups, whose children are left alone. A stop is one stop: more of
// the three signals while it goes on change nothing (a supervisor that
// signals a process and then its group sends two at once). Only a deliberate
// request ends the process at once, without the cleanups, with 128 + its
// number: a second SIGINT from the terminal a second or more after the first,
// or SIGQUIT at any time. A signal ignored when zembo started (nohup) stays
// ignored.
//
//   runStop stop(cfg.timeLimit);  // before any other thread starts
//   auto failed = run(cfg);
//   if (stop.cause() == stopCause::timeLimit) ... exit 124
#pragma once

#include <sys/signalfd.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

  // What stopped the run; a signal that is pending and not yet seen is taken
  // first, so that a child killed by the same signal as we were counts as stopped.
  stopCause cause();
  int signal() const { return signal_.load(); }  // with stopCause::signal

 private:
  void watch(std::chrono::seconds limit);
  void begin(stopCause cause, int signal);
  // Reads and acts on every pending signal; with mu_ held.
  void takeSignalsLocked();
  void onSignal(const struct signalfd_siginfo& info);

  std::mutex mu_;  // one reader of the signals at a time
  std::atomic<stopCause> cause_{stopCause::none};
  std::atomic<int> signal_{0};
  std::chrono::steady_clock::time_point signalAt_;  // of the stop's signal
  base::uniqueFd signals_;                          // signalfd of the three
  base::uniqueFd done_;                             // eventfd: the run is over, the watcher leaves
  base::uniqueFd wake_;                             // eventfd: a stop began on another thread
  std::thread watcher_;
};

// Whether a signal that comes while a run is already stopping asks to end at
// once: SIGQUIT, or a SIGINT from the terminal (`fromTerminal`) a second or
// more after the SIGINT that began the stop (`stopSignal`, `since` it).
bool endsAtOnce(int signal, bool fromTerminal, int stopSignal, std::chrono::milliseconds since);

// The exit status of a stopped run: 124 after the time limit, 128 + the
// signal's number after a signal (130 for SIGINT).
int stopExitStatus(stopCause cause, int signal);

}  // namespace zembo
