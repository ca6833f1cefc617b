#include "base/child_registry.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/process.h"

namespace base {

namespace {

// By number: glibc 2.36's <sys/pidfd.h> declares them without C linkage.
int pidfd_open(pid_t pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

struct listedChild {
  pid_t pid;
  int pidfd;  // -1 when the kernel gave none; the pid is used then
  bool shielded;
  bool groupLeader;
};

void sendTo(const listedChild& c, int signal) {
  // The group outlives its leader's pid only while the leader is unreaped.
  if (c.groupLeader) ::kill(-c.pid, signal);
  if (c.pidfd >= 0) {
    pidfd_send_signal(c.pidfd, signal, nullptr, 0);
  } else {
    ::kill(c.pid, signal);
  }
}

// One per process: the children exist once, whoever started them.
struct registry {
  std::mutex mu;
  std::vector<listedChild> live;
  bool ending = false;
  int wake = -1;  // eventfd, made on first use
  pid_t owner = 0;
};

registry& theRegistry() {
  static registry r;
  return r;
}

thread_local int shieldDepth = 0;

// A copy of the process made by fork without exec (a test's death test)
// starts with a registry of its own: the children, the latch and the wake-up
// it inherited are its parent's, and a stop in the copy must not reach them.
void adoptLocked(registry& r) {
  if (r.owner == ::getpid()) return;
  for (const auto& c : r.live) {
    if (c.pidfd >= 0) ::close(c.pidfd);
  }
  r.live.clear();
  r.ending = false;
  if (r.wake >= 0) ::close(r.wake);
  r.wake = -1;
  r.owner = ::getpid();
}

int wakeFdLocked(registry& r) {
  if (r.wake < 0) r.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return r.wake;
}

}  // namespace

bool noteChildStarted(pid_t pid, bool groupLeader) {
  registry& r = theRegistry();
  const listedChild c{pid, pidfd_open(pid, 0), shieldDepth > 0, groupLeader};
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  r.live.push_back(c);
  if (r.ending && !c.shielded) sendTo(c, SIGTERM);
  return c.shielded;
}

void noteChildReaped(pid_t pid) {
  registry& r = theRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  auto it = std::find_if(r.live.begin(), r.live.end(),
                         [pid](const listedChild& c) { return c.pid == pid; });
  if (it == r.live.end()) return;
  if (it->pidfd >= 0) ::close(it->pidfd);
  r.live.erase(it);
}

int childrenEndingFd() {
  registry& r = theRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  return wakeFdLocked(r);
}

void endChildren(int signal) {
  registry& r = theRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  if (!r.ending) {
    r.ending = true;
    const uint64_t one = 1;
    if (::write(wakeFdLocked(r), &one, sizeof one) < 0) {
      // Without the wake a wait still ends when the child's pipes close.
    }
  }
  for (const auto& c : r.live) {
    if (!c.shielded) sendTo(c, signal);
  }
}

bool childrenEnding() {
  registry& r = theRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  return r.ending;
}

bool readableUnlessEnding(int fd) {
  const int ending = childrenEndingFd();
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {ending, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;  // the read that follows reports the failure
    }
    if (fds[1].revents != 0) return false;
    return true;
  }
}

stopShield::stopShield() { ++shieldDepth; }
stopShield::~stopShield() { --shieldDepth; }

result<exitStatus> runWithin(const command& cmd, std::chrono::milliseconds limit, bool* timedOut) {
  *timedOut = false;
  auto c = child::start(cmd);
  if (!c) return c.err();
  uniqueFd pidfd(pidfd_open(c->pid(), 0));
  if (pidfd.valid()) {
    struct pollfd p = {pidfd.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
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
