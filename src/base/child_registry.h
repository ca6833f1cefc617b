// The children of this process that are still running, so that a program
// being stopped (a time limit, a signal) can end them. child::start lists
// every child until it is reaped; nothing else needs to call the first three.
//
//   base::endChildren(SIGTERM);   // every running child, and any started later
//   { base::stopShield shield;    // except those started in here: the cleanups
//     removeWorkDir(); }
#pragma once

#include <sys/types.h>

#include <chrono>

#include "base/error.h"
#include "base/exit_status.h"

namespace base {

struct command;

// Lists a started child. True when it is shielded: started on a thread inside
// a stopShield. An unshielded child started after endChildren gets SIGTERM at once.
bool noteChildStarted(pid_t pid);
void noteChildReaped(pid_t pid);

// A descriptor that becomes readable when endChildren is first called; a
// child's wait() stops reading its pipes then, so that a grandchild holding
// them cannot keep it waiting.
int childrenEndingFd();

// Sends `signal` to every listed child that is not shielded, and from now on
// ends unshielded children as they start. Signals go through pidfds, so a
// child reaped meanwhile is never mistaken for a new process of its number.
void endChildren(int signal);

// Whether endChildren was called.
bool childrenEnding();

// Waits until fd has data (or its end) to read: true then; false once
// endChildren has been called, for a reader that must not outwait a stop
// (the pipe of an ssh client may live on in its shared master).
bool readableUnlessEnding(int fd);

// Children that this thread starts while a shield lives are left alone by
// endChildren. Shields nest.
class stopShield {
 public:
  stopShield();
  ~stopShield();
  stopShield(const stopShield&) = delete;
  stopShield& operator=(const stopShield&) = delete;
};

// Runs a command whose streams are neither fed nor captured, and ends it with
// SIGKILL when it is still running after `limit`; `timedOut` then says so.
result<exitStatus> runWithin(const command& cmd, std::chrono::milliseconds limit, bool* timedOut);

}  // namespace base
