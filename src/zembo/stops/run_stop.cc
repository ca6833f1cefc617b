#include "zembo/stops/run_stop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/child_registry.h"
#include "base/exit_status.h"

namespace zembo {

namespace {

// Children that ignore SIGTERM get SIGKILL this long after it.
constexpr std::chrono::seconds kKillGrace{3};

// How long after a Ctrl-C a second one is a deliberate request rather than
// a key pressed twice.
constexpr std::chrono::seconds kSecondInterrupt{1};

runStop* theStop = nullptr;  // for the hook of base::childrenEnding

void takePendingSignals() {
  if (theStop != nullptr) theStop->cause();
}

// A signal that we were started with ignored stays ignored (nohup, a
// background job of a non-interactive shell).
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current;
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, s);
  }
  return set;
}

using clock = std::chrono::steady_clock;

// Milliseconds until the earlier of two moments, for poll(); -1 for none.
int msUntil(std::optional<clock::time_point> a, std::optional<clock::time_point> b) {
  std::optional<clock::time_point> first = a;
  if (b && (!first || *b < *first)) first = b;
  if (!first) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first - clock::now());
  return static_cast<int>(std::max<long long>(left.count() + 1, 0));
}

// The message goes out with one write and nothing that could wait on a lock:
// the process ends right after it.
[[noreturn]] void endNow(const char* message, int sig) {
  base::killChildrenNow();
  std::string_view text(message);
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nothing more to do about it: the process ends either way.
  }
  ::_exit(base::signalExitStatus(sig));
}

}  // namespace

runStop::runStop(std::chrono::seconds limit) {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_ = base::uniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  done_ = base::uniqueFd(::eventfd(0, EFD_CLOEXEC));
  wake_ = base::uniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  theStop = this;
  base::setStopHook(takePendingSignals);
  watcher_ = std::thread([this, limit] { watch(limit); });
}

runStop::~runStop() {
  const uint64_t one = 1;
  if (::write(done_.get(), &one, sizeof one) < 0) {
    // The watcher then stays until the process ends, which comes next.
  }
  watcher_.join();
  base::setStopHook(nullptr);
  theStop = nullptr;
}

stopCause runStop::cause() {
  if (cause_ == stopCause::none) {
    std::lock_guard<std::mutex> lock(mu_);
    takeSignalsLocked();
  }
  return cause_.load();
}

void runStop::takeSignalsLocked() {
  signalfd_siginfo info;
  while (::read(signals_.get(), &info, sizeof info) == sizeof info) onSignal(info);
}

void runStop::onSignal(const signalfd_siginfo& info) {
  const int sig = static_cast<int>(info.ssi_signo);
  const auto now = clock::now();
  if (sig == SIGQUIT) endNow("zembo: quit by SIGQUIT; ending without cleanup\n", sig);
  if (cause_ == stopCause::none) {
    signalAt_ = now;
    begin(stopCause::signal, sig);
    return;
  }
  const bool fromTerminal = info.ssi_code == SI_KERNEL;
  const int stopSignal = cause_ == stopCause::signal ? signal_.load() : 0;
  if (endsAtOnce(sig, fromTerminal, stopSignal,
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - signalAt_))) {
    endNow("zembo: interrupted again; ending without cleanup\n", sig);
  }
}

void runStop::begin(stopCause cause, int signal) {
  signal_ = signal;
  cause_ = cause;
  base::endChildren(SIGTERM);
  // A stop begun on the run's own thread still gets the watcher's SIGKILL.
  const uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) < 0) {
    // The watcher is awake anyway when it began the stop itself.
  }
}

void runStop::watch(std::chrono::seconds limit) {
  std::optional<clock::time_point> deadline, killAt;
  bool killed = false;
  if (limit.count() > 0) deadline = clock::now() + limit;
  for (;;) {
    struct pollfd fds[3] = {
        {signals_.get(), POLLIN, 0}, {done_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready =
        ::poll(fds, 3, msUntil(cause_ == stopCause::none ? deadline : std::nullopt, killAt));
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      uint64_t count;
      if (::read(wake_.get(), &count, sizeof count) < 0) {
        // Nothing to drain.
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fds[0].revents != 0) takeSignalsLocked();
      if (cause_ == stopCause::none && deadline && clock::now() >= *deadline) {
        begin(stopCause::timeLimit, 0);
      }
    }
    if (cause_ != stopCause::none && !killAt && !killed) killAt = clock::now() + kKillGrace;
    if (killAt && clock::now() >= *killAt) {
      base::endChildren(SIGKILL);
      killAt.reset();
      killed = true;
    }
  }
}

bool endsAtOnce(int signal, bool fromTerminal, int stopSignal, std::chrono::milliseconds since) {
  if (signal == SIGQUIT) return true;
  return signal == SIGINT && stopSignal == SIGINT && fromTerminal && since >= kSecondInterrupt;
}

int stopExitStatus(stopCause cause, int signal) {
  if (cause == stopCause::timeLimit) return 124;
  return base::signalExitStatus(signal);
}

}  // namespace zembo
