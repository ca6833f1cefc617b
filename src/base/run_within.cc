/*
 * Starts a command and watches it through a pidfd, which polls as readable once the process has
 * ended. Ended or killed, the child is then reaped by child::wait(), which supplies the status.
 */
#include "base/run_within.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "base/pidfd.h"
#include "base/process.h"
#include "base/unique_fd.h"

namespace base {

result<exitStatus> runWithin(const command& cmd, std::chrono::milliseconds limit, bool* timedOut) {
  *timedOut = false;
  auto c = child::start(cmd);
  if (!c) return c.err();
  uniqueFd pidfd(pidfd_open(c->pid(), 0));
  if (pidfd.valid()) {
    struct pollfd p = {pidfd.get(), POLLIN, 0};
    // Fixed once, so that a poll interrupted by a signal resumes with the time left and not the
    // full limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A negative timeout would make poll wait without end, so a deadline already past becomes 0.
      int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        *timedOut = true;
        pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);
      }
      break;
    }
  }
  return c->wait();
}

}  // namespace base
