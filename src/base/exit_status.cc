/*
 * Turns a raw wait status into an exit code or a signal, testing for the signal first because
 * WEXITSTATUS holds only after a normal exit.
 */
#include "base/exit_status.h"

#include <sys/wait.h>

#include <cctype>
#include <cstring>

namespace base {

exitStatus exitStatus::fromWaitStatus(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return killedBy(WTERMSIG(waitStatus));
  return exited(WEXITSTATUS(waitStatus));
}

std::string exitStatus::describe() const {
  if (!signaled) return "exit status " + std::to_string(code);
  const char* name = strsignal(signal);
  std::string text = name ? name : "signal " + std::to_string(signal);
  // The C library's "Killed" becomes "killed", to read on after the colon.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return "signal: " + text;
}

}  // namespace base
