// The handlers only touch atomics and call kill, raise and sigaction, which
// are safe in a signal handler. The state is the one a handler needs: the
// process to pass signals on to and the first stop signal that came.
#include "kestrane/dispatch/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace kestrane {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kJobControlSignals[] = {SIGTSTP, SIGCONT};

std::atomic<pid_t> followed{0};
std::atomic<int> firstStop{0};
std::atomic<bool> passedOn{false};

void onStop(int sig) {
  int none = 0;
  firstStop.compare_exchange_strong(none, sig);
  pid_t target = followed.load();
  if (target > 0) {
    int saved = errno;
    kill(target, SIGINT);
    errno = saved;
    passedOn = true;
  }
}

void onJobControl(int sig);

void catchSignal(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Ctrl-Z: parallel stops its jobs and itself, then we stop as the default
// action would (the signal is blocked until the handler returns). fg: we go
// on, catch Ctrl-Z again and let parallel go on.
void onJobControl(int sig) {
  int saved = errno;
  pid_t target = followed.load();
  if (target > 0) kill(target, sig);
  if (sig == SIGTSTP) {
    catchSignal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
  } else {
    catchSignal(SIGTSTP, onJobControl);
  }
  errno = saved;
}

bool ignoredAtStart(int sig) {
  struct sigaction current = {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void catchUnlessIgnored(int sig, void (*handler)(int)) {
  if (!ignoredAtStart(sig)) catchSignal(sig, handler);
}

}  // namespace

interruptWatch::interruptWatch() {
  followed = 0;
  firstStop = 0;
  passedOn = false;
  for (int sig : kStopSignals) catchUnlessIgnored(sig, onStop);
  for (int sig : kJobControlSignals) catchUnlessIgnored(sig, onJobControl);
}

interruptWatch::~interruptWatch() {
  follow(0);
  for (int sig : kStopSignals) {
    if (!ignoredAtStart(sig)) catchSignal(sig, SIG_DFL);
  }
  for (int sig : kJobControlSignals) {
    if (!ignoredAtStart(sig)) catchSignal(sig, SIG_DFL);
  }
}

void interruptWatch::follow(pid_t parallel) {
  followed = parallel;
  // A signal before parallel was there is passed on now; one that the
  // handler passed on after the store above is not passed on twice.
  if (parallel > 0 && firstStop.load() != 0 && !passedOn.exchange(true)) kill(parallel, SIGINT);
}

int interruptWatch::caught() const { return firstStop.load(); }

int interruptedStatus(int sig) { return 128 + sig; }

}  // namespace kestrane
