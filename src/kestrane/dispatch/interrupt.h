// How a fleet run answers SIGINT, SIGTERM and SIGHUP.
//
// parallel runs in a process group of its own, so a terminal's Ctrl-C (which
// goes to the whole foreground group) reaches kestrane alone, and parallel
// hears of a signal once, from us. Each of the three signals is passed on to
// parallel as SIGINT: parallel then starts no new job, sends each running job's
// process group the --termseq kTermSequence (SIGTERM, time for zembo to end the
// remote command and clean up, then SIGKILL), waits for the groups to empty
// and exits with 255. SIGTERM would not do: parallel ignores it until its
// first job starts, and on SIGHUP it waits for the jobs without ending them.
// A stop is one stop: further stop signals are not passed on (parallel would
// signal the jobs again), so the jobs keep their time and their cleanups.
// Only a deliberate request ends the run at once, without cleanups: a second
// SIGINT from the terminal a second or more after the first, or SIGQUIT at
// any time. Then each job's process group gets SIGQUIT (zembo ends at once
// too), a running sweep of the workers is ended, and kestrane exits with
// 128 + the signal's number.
//
// SIGTSTP and SIGCONT (Ctrl-Z and fg) are passed on as they come, so that
// parallel stops its jobs and itself with us and goes on with us.
#pragma once

#include <sys/types.h>

namespace kestrane {

// parallel's --termseq for the jobs it ends: SIGTERM, 30 s, SIGKILL.
inline constexpr const char* kTermSequence = "TERM,30000,KILL,25";

class interruptWatch {
 public:
  // Catches the signals; one that was ignored when we started stays ignored
  // (nohup, a background job of a shell without job control).
  interruptWatch();
  // Gives the signals it caught their default action back.
  ~interruptWatch();
  interruptWatch(const interruptWatch&) = delete;
  interruptWatch& operator=(const interruptWatch&) = delete;

  // Passes the signals on to this process from now on; 0 to nobody. When a
  // signal came before, it is passed on at once.
  void follow(pid_t parallel);

  // The process group of a sweep that runs now (0: none), ended with
  // SIGKILL by a deliberate request.
  void sweeping(pid_t group);

  // The first of SIGINT, SIGTERM and SIGHUP that came; 0 while none did.
  int caught() const;
};

// The exit status of a run stopped by signal `sig`: 130, 143 or 129.
int interruptedStatus(int sig);

}  // namespace kestrane
