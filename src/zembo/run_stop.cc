/*
 * Turns stop signals and the time limit into an orderly end of the run. The constructor blocks the
 * signals and starts a watcher thread, which polls a signalfd, an eventfd and the next due moment.
 * The first stop records its cause and ends the children; the destructor wakes the watcher through
 * the eventfd and joins it.
 */
#include "zembo/run_stop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/child_registry.h"

namespace zembo {

namespace {

// Children that ignore SIGTERM get SIGKILL this long after it.
constexpr std::chrono::seconds kKillGrace{3};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

using clock = std::chrono::steady_clock;

// Milliseconds until the earlier of two moments, for poll(); -1 for none.
int msUntil(std::optional<clock::time_point> a, std::optional<clock::time_point> b) {
  std::optional<clock::time_point> first = a;
  if (b && (!first || *b < *first)) first = b;
  if (!first) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first - clock::now());
  // The cast rounds down, so one is added to keep poll() from waking early: 0.4 ms left waits 1
  // ms. A moment already past gives 0.
  return static_cast<int>(std::max<long long>(left.count() + 1, 0));
}

}  // namespace

runStop::runStop(std::chrono::seconds limit) {
  sigset_t set = stopSignals();
  // Has to come before the thread starts, which inherits the mask; an unblocked signal would take
  // its default action instead of reaching the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = base::uniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
  done_ = base::uniqueFd(::eventfd(0, EFD_CLOEXEC));
  watcher_ = std::thread([this, limit] { watch(limit); });
}

runStop::~runStop() {
  const uint64_t one = 1;
  if (::write(done_.get(), &one, sizeof one) < 0) {
    // The watcher then stays until the process ends, which comes next.
  }
  watcher_.join();
}

// The signal is stored before the cause, so whoever sees stopCause::signal also finds its number.
// Both are set before a child can fail from the SIGTERM.
void runStop::begin(stopCause cause, int signal) {
  signal_ = signal;
  cause_ = cause;
  base::endChildren(SIGTERM);
}

void runStop::watch(std::chrono::seconds limit) {
  std::optional<clock::time_point> deadline, killAt;
  if (limit.count() > 0) deadline = clock::now() + limit;
  for (;;) {
    struct pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {done_.get(), POLLIN, 0}};
    int ready =
        ::poll(fds, 2, msUntil(cause_ == stopCause::none ? deadline : std::nullopt, killAt));
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      if (::read(signals_.get(), &info, sizeof info) != sizeof info) continue;
      const int sig = static_cast<int>(info.ssi_signo);
      // A time limit counts as the first stop too, so one signal after it is enough. _exit runs no
      // destructors, hence no cleanups.
      if (cause_ != stopCause::none) ::_exit(128 + sig);  // the second: at once
      begin(stopCause::signal, sig);
      killAt = clock::now() + kKillGrace;
      continue;
    }
    if (cause_ == stopCause::none && deadline && clock::now() >= *deadline) {
      begin(stopCause::timeLimit, 0);
      killAt = clock::now() + kKillGrace;
    }
    if (killAt && clock::now() >= *killAt) {
      base::endChildren(SIGKILL);
      // Without the reset, the past moment would make poll() return at once and SIGKILL be sent
      // again each round.
      killAt.reset();
    }
  }
}

int stopExitStatus(stopCause cause, int signal) {
  if (cause == stopCause::timeLimit) return 124;
  return 128 + signal;
}

}  // namespace zembo
