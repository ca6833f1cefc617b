// The handlers only touch atomics and call kill, raise and sigaction, which
// are safe in a signal handler. The state is the one a handler needs: the
// process to pass signals on to and the first stop signal that came.
#include "kestrane/dispatch/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/exit_status.h"

namespace kestrane {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kJobControlSignals[] = {SIGTSTP, SIGCONT};

std::atomic<pid_t> followed{0};
std::atomic<pid_t> sweep{0};
std::atomic<int> firstStop{0};
std::atomic<long long> firstStopMs{0};
std::atomic<bool> passedOn{false};

// How long after a Ctrl-C a second one is a deliberate request.
constexpr long long kSecondInterruptMs = 1000;

long long nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void say(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  if (write(STDERR_FILENO, text, n) < 0) {
    // The process ends right after; nothing to do about it.
  }
}

// SIGQUIT to the process group of each job of parallel: its children, as
// /proc lists them. Only open, read, close and kill.
void quitJobs(pid_t parallel) {
  char path[64] = "/proc/";
  char digits[16];
  int n = 0, at = 6;
  for (pid_t v = parallel; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) path[at++] = digits[--n];
  const char* middle = "/task/";
  for (const char* c = middle; *c; ++c) path[at++] = *c;
  for (int i = 6; path[i] != '/'; ++i) path[at++] = path[i];
  const char* tail = "/children";
  for (const char* c = tail; *c; ++c) path[at++] = *c;
  path[at] = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  pid_t job = 0;
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        job = job * 10 + (buf[i] - '0');
      } else if (job > 0) {
        kill(-job, SIGQUIT);
        job = 0;
      }
    }
  }
  if (job > 0) kill(-job, SIGQUIT);
  close(fd);
}

[[noreturn]] void endNow(int sig, const char* message) {
  say(message);
  pid_t target = followed.load();
  if (target > 0) quitJobs(target);
  pid_t swept = sweep.load();
  if (swept > 0) kill(-swept, SIGKILL);
  _exit(base::signalExitStatus(sig));
}

void onStop(int sig, siginfo_t* info, void*) {
  int saved = errno;
  if (sig == SIGQUIT) endNow(sig, "kestrane: quit by SIGQUIT; ending without cleanup\n");
  int none = 0;
  if (!firstStop.compare_exchange_strong(none, sig)) {
    // Already stopping: only a deliberate second Ctrl-C ends it at once.
    const bool fromTerminal = info != nullptr && info->si_code == SI_KERNEL;
    if (sig == SIGINT && none == SIGINT && fromTerminal &&
        nowMs() - firstStopMs.load() >= kSecondInterruptMs) {
      endNow(sig, "kestrane: interrupted again; ending without cleanup\n");
    }
    errno = saved;
    return;
  }
  firstStopMs = nowMs();
  pid_t target = followed.load();
  if (target > 0 && !passedOn.exchange(true)) kill(target, SIGINT);
  errno = saved;
}

void onJobControl(int sig);

void catchSignal(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// The stop signals are blocked in each other's handler, so that two that come
// together are seen one after the other.
void catchStop(int sig) {
  struct sigaction action = {};
  action.sa_sigaction = onStop;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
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

void catchStopUnlessIgnored(int sig) {
  if (!ignoredAtStart(sig)) catchStop(sig);
}

}  // namespace

interruptWatch::interruptWatch() {
  followed = 0;
  sweep = 0;
  firstStop = 0;
  passedOn = false;
  for (int sig : kStopSignals) catchStopUnlessIgnored(sig);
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

void interruptWatch::sweeping(pid_t group) { sweep = group; }

int interruptWatch::caught() const { return firstStop.load(); }

int interruptedStatus(int sig) { return base::signalExitStatus(sig); }

}  // namespace kestrane
