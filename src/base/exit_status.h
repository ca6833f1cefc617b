// How a child process ended: a normal exit with a code, or an end by a signal.
#pragma once

#include <string>

namespace base {

struct exitStatus {
  bool signaled = false;
  int code = 0;    // the exit code when !signaled
  int signal = 0;  // the signal number when signaled

  static exitStatus exited(int code) { return {false, code, 0}; }
  static exitStatus killedBy(int signal) { return {true, 0, signal}; }
  static exitStatus fromWaitStatus(int waitStatus);

  bool success() const { return !signaled && code == 0; }

  // The status a program passes on for this child: its exit code, or 255 after a signal.
  int passOn() const { return signaled ? 255 : code; }

  // "exit status 3" or "signal: killed".
  std::string describe() const;
};

// The exit status of a program that ends because of signal `signal`, as a
// shell reports one: 128 + its number (130 for SIGINT, 143 for SIGTERM).
constexpr int signalExitStatus(int signal) { return 128 + signal; }

}  // namespace base
