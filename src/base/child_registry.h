// The children of this process that are still running, so that a program
// being stopped (a time limit, a signal) can end them. child::start lists
// every child until it is reaped; nothing else needs to call the first three.
//
//   base::endChildren(SIGTERM);   // every running child, and any started later
//   { base::stopShield shield;    // except those started in here: the cleanups
//     removeWorkDir(); }
#pragma once

#include <sys/types.h>

namespace base {

// Lists a started child. True when it is shielded: started on a thread inside
// a stopShield. An unshielded child started after endChildren gets SIGTERM at once.
// A group leader is ended with its whole process group. A child that
// `finishes` is let finish its work when a stop comes: it is left out of
// every signal but SIGKILL, and its wait reads its pipes until it has ended.
bool noteChildStarted(pid_t pid, bool groupLeader, bool finishes = false);
void noteChildReaped(pid_t pid);

// A descriptor that becomes readable when endChildren is first called; a
// child's wait() stops reading its pipes then, so that a grandchild holding
// them cannot keep it waiting.
int childrenEndingFd();

// Sends `signal` to every listed child that is not shielded, and from now on
// ends unshielded children as they start. Signals go through pidfds, so a
// child reaped meanwhile is never mistaken for a new process of its number.
void endChildren(int signal);

// Whether endChildren was called. Asks the stop hook first (setStopHook), so
// that a stop signal already sent, whose child died of it, counts.
bool childrenEnding();

// Called by childrenEnding before it answers: the program's chance to act on a
// stop signal that is pending and not yet seen. Set once, before any thread starts.
void setStopHook(void (*hook)());

// From now on endChildren also reaches what the listed children started: every
// descendant of an unshielded child, and every process that was orphaned
// below us (this process becomes their subreaper). For children that do not
// keep to their process group, such as a shell that runs its last command
// without exec.
void endDescendantsToo();

// Ends at once with SIGKILL every listed child, shielded or not, and what it
// started: for a program that ends without its cleanups.
void killChildrenNow();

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

}  // namespace base
