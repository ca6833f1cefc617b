#include "base/child_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/pidfd.h"

namespace base {

namespace {

struct listedChild {
  pid_t pid;
  int pidfd;  // -1 when the kernel gave none; the pid is used then
  bool shielded;
  bool groupLeader;
  bool finishes;
};

// The parent of pid as /proc tells it; 0 when it is gone. Only open, read and
// close: safe where the caller may be a signal handler's thread.
pid_t parentOf(pid_t pid) {
  char path[32] = "/proc/";
  char digits[16];
  int n = 0;
  for (pid_t v = pid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  int at = 6;
  while (n > 0) path[at++] = digits[--n];
  const char tail[] = "/stat";
  for (const char* t = tail; *t; ++t) path[at++] = *t;
  path[at] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return 0;
  buf[got] = '\0';
  // "pid (comm) state ppid ...": comm may hold anything, the last ')' ends it.
  char* close = nullptr;
  for (char* c = buf; *c; ++c) {
    if (*c == ')') close = c;
  }
  if (close == nullptr || close[1] == '\0' || close[2] == '\0') return 0;
  char* p = close + 3;
  while (*p && *p != ' ') ++p;
  pid_t parent = 0;
  for (++p; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
  return parent;
}

// Every process below the roots, by their parents in /proc.
std::vector<pid_t> descendantsOf(std::vector<pid_t> roots) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      all.emplace_back(static_cast<pid_t>(pid), parentOf(static_cast<pid_t>(pid)));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  for (size_t i = 0; i < roots.size(); ++i) {
    for (const auto& [pid, parent] : all) {
      if (parent == roots[i] && std::find(roots.begin(), roots.end(), pid) == roots.end()) {
        roots.push_back(pid);
        found.push_back(pid);
      }
    }
  }
  return found;
}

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
  bool descendants = false;  // endDescendantsToo
  int wake = -1;             // eventfd, made on first use
  pid_t owner = 0;
};

std::atomic<void (*)()> stopHook{nullptr};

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
  r.descendants = false;
  if (r.wake >= 0) ::close(r.wake);
  r.wake = -1;
  r.owner = ::getpid();
}

int wakeFdLocked(registry& r) {
  if (r.wake < 0) r.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return r.wake;
}

// The processes below the unshielded children, and those orphaned below us
// that no child of ours is: what endDescendantsToo adds to a signal.
std::vector<pid_t> strayDescendantsLocked(const registry& r, bool all) {
  std::vector<pid_t> roots{::getpid()};
  for (const auto& c : r.live) roots.push_back(c.pid);
  std::vector<pid_t> below = descendantsOf(roots);
  std::vector<pid_t> stray;
  for (pid_t pid : below) {
    // The descendants of a shielded child are its own business.
    pid_t up = pid;
    bool shielded = false;
    for (int depth = 0; depth < 64 && up > 1 && up != ::getpid(); ++depth) {
      auto it = std::find_if(r.live.begin(), r.live.end(),
                             [up](const listedChild& c) { return c.pid == up; });
      if (it != r.live.end()) {
        shielded = it->shielded || it->finishes;
        break;
      }
      up = parentOf(up);
    }
    if (all || !shielded) stray.push_back(pid);
  }
  return stray;
}

void sendToAllLocked(registry& r, int signal, bool shieldedToo) {
  std::vector<pid_t> stray;
  if (r.descendants) stray = strayDescendantsLocked(r, shieldedToo);
  for (const auto& c : r.live) {
    if (shieldedToo || (!c.shielded && (!c.finishes || signal == SIGKILL))) sendTo(c, signal);
  }
  for (pid_t pid : stray) ::kill(pid, signal);
}

}  // namespace

bool noteChildStarted(pid_t pid, bool groupLeader, bool finishes) {
  registry& r = theRegistry();
  const listedChild c{pid, pidfd_open(pid, 0), shieldDepth > 0, groupLeader, finishes};
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  r.live.push_back(c);
  if (r.ending && !c.shielded && !c.finishes) sendTo(c, SIGTERM);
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
  sendToAllLocked(r, signal, false);
}

void killChildrenNow() {
  registry& r = theRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  sendToAllLocked(r, SIGKILL, true);
}

void endDescendantsToo() {
  registry& r = theRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  adoptLocked(r);
  r.descendants = true;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void setStopHook(void (*hook)()) { stopHook = hook; }

bool childrenEnding() {
  if (auto hook = stopHook.load()) hook();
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

}  // namespace base
