/*
 * Starts a program with posix_spawnp, feeds and reads its pipes, and reaps it. child::start binds
 * the three standard streams in order, spawns, closes the child's pipe ends and registers the pid;
 * wait() then pumps the pipes and collects the status. A child object owns its pid until wait() or
 * the destructor reaps it, and a pid_ below 0 means there is nothing left to reap. runCommand
 * joins these steps and turns a bad end into an error.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/child_registry.h"
#include "base/sys_error.h"

extern char** environ;

namespace base {

namespace {

// The file actions and our own pipe ends for one start; freed on every way out.
// The first failing file action is kept, so that the start can report it.
class spawnPlan {
 public:
  spawnPlan() {
    failure_ = posix_spawn_file_actions_init(&actions_);
    ready_ = failure_ == 0;
  }
  ~spawnPlan() {
    if (ready_) posix_spawn_file_actions_destroy(&actions_);
  }
  spawnPlan(const spawnPlan&) = delete;
  spawnPlan& operator=(const spawnPlan&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }

  // The errno value of the first file action that failed; 0 when none did.
  int failure() const { return failure_; }

  // Binds child descriptor `target` as `how` says; returns our end of a pipe if one is made.
  result<uniqueFd> bind(const stdio& how, int target) {
    const bool input = target == STDIN_FILENO;
    switch (how.how()) {
      case stdio::kind::inherit:
        return uniqueFd();
      case stdio::kind::null:
        note(posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                              input ? O_RDONLY : O_WRONLY, 0));
        return uniqueFd();
      case stdio::kind::fd:
        note(posix_spawn_file_actions_adddup2(&actions_, how.fdValue(), target));
        return uniqueFd();
      case stdio::kind::toStdout:
        // File actions run in the order they were added, so stdout must be bound before stderr for
        // this to follow its redirection.
        note(posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, target));
        return uniqueFd();
      case stdio::kind::text:
      case stdio::kind::capture:
      case stdio::kind::pipe: {
        auto ends = makePipe();
        if (!ends) return ends.err();
        auto& [readEnd, writeEnd] = *ends;
        uniqueFd& childEnd = input ? readEnd : writeEnd;
        note(posix_spawn_file_actions_adddup2(&actions_, childEnd.get(), target));
        // Held open until the spawn, where the child runs the dup2; both originals are
        // close-on-exec, so only the copy outlives exec.
        childEnds_.push_back(std::move(childEnd));
        return std::move(input ? writeEnd : readEnd);
      }
    }
    return uniqueFd();
  }

  void changeDirectory(const std::string& dir) {
    note(posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()));
  }

  // The parent must not keep the child's ends, or it never sees end of file.
  void closeChildEnds() { childEnds_.clear(); }

 private:
  // The posix_spawn calls return an error number rather than set errno; a 0 leaves failure_ open
  // for a later one.
  void note(int rc) {
    if (failure_ == 0) failure_ = rc;
  }

  posix_spawn_file_actions_t actions_;
  bool ready_ = false;
  std::vector<uniqueFd> childEnds_;
  int failure_ = 0;
};

// Spawn attributes that give the child default SIGPIPE handling and an empty
// signal mask, as a shell would, and a process group of its own when asked;
// freed on every way out.
class spawnAttributes {
 public:
  explicit spawnAttributes(bool ownGroup) {
    failure_ = posix_spawnattr_init(&attr_);
    ready_ = failure_ == 0;
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // An ignored SIGPIPE would pass through exec, so ignoreSigpipe() in this program would
    // otherwise change how its children end.
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    if (!ready_) return;
    note(posix_spawnattr_setsigdefault(&attr_, &defaults));
    note(posix_spawnattr_setsigmask(&attr_, &none));
    // The setters above only store values; without these flags the spawn does not apply them.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
      flags |= POSIX_SPAWN_SETPGROUP;
      note(posix_spawnattr_setpgroup(&attr_, 0));
    }
    note(posix_spawnattr_setflags(&attr_, flags));
  }
  ~spawnAttributes() {
    if (ready_) posix_spawnattr_destroy(&attr_);
  }
  spawnAttributes(const spawnAttributes&) = delete;
  spawnAttributes& operator=(const spawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attr_; }

  // The errno value of the first call that failed; 0 when none did.
  int failure() const { return failure_; }

 private:
  void note(int rc) {
    if (failure_ == 0) failure_ = rc;
  }

  posix_spawnattr_t attr_;
  bool ready_ = false;
  int failure_ = 0;
};

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Gives -1 on failure, and pump() then watches the pipes alone.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

stdio stdio::text(std::string text) {
  stdio s(kind::text);
  s.text_ = std::move(text);
  return s;
}

stdio stdio::captureAtMost(size_t maxBytes) {
  stdio s(kind::capture);
  s.maxBytes_ = maxBytes;
  return s;
}

stdio stdio::fd(int fd) {
  stdio s(kind::fd);
  s.fd_ = fd;
  return s;
}

result<std::pair<uniqueFd, uniqueFd>> makePipe() {
  int fds[2];
  // Close-on-exec from the start: a copy leaked into another child would hold back end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return error("cannot create pipe: " + errnoText(errno));
  return std::pair{uniqueFd(fds[0]), uniqueFd(fds[1])};
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool hasControllingTerminal() {
  // The open fails where there is no controlling terminal, and O_NOCTTY keeps it from acquiring
  // one.
  uniqueFd tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  return tty.valid();
}

// Writing to a closed pipe then fails with EPIPE, which writeAll and pump() handle, instead of
// ending the program.
void ignoreSigpipe() { signal(SIGPIPE, SIG_IGN); }

result<child> child::start(const command& cmd) {
  spawnPlan plan;
  child c;
  auto in = plan.bind(cmd.in, STDIN_FILENO);
  if (!in) return in.err();
  auto out = plan.bind(cmd.out, STDOUT_FILENO);
  if (!out) return out.err();
  auto err = plan.bind(cmd.err, STDERR_FILENO);
  if (!err) return err.err();
  if (!cmd.dir.empty()) plan.changeDirectory(cmd.dir);
  spawnAttributes attr(cmd.ownProcessGroup);
  if (int failed = plan.failure() ? plan.failure() : attr.failure()) {
    return error("cannot start " + cmd.program + ": " + errnoText(failed));
  }

  std::vector<char*> argv;
  // The pointers borrow cmd's strings, which live past the spawn; argv[0] is the program as given,
  // and a null ends the list.
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (cmd.env) envp = cmd.env->envp();
  pid_t pid;
  // The search for the program uses this process's PATH, even when cmd.env sets another.
  int rc = posix_spawnp(&pid, cmd.program.c_str(), plan.actions(), attr.get(), argv.data(),
                        cmd.env ? envp.data() : environ);
  plan.closeChildEnds();
  if (rc != 0) return error("cannot start " + cmd.program + ": " + errnoText(rc));

  c.pid_ = pid;
  c.shielded_ = noteChildStarted(pid, cmd.ownProcessGroup, cmd.finishesOnStop);
  c.finishes_ = cmd.finishesOnStop;
  c.stdin_ = std::move(*in);
  c.stdout_ = std::move(*out);
  c.stderr_ = std::move(*err);
  c.feedsStdin_ = cmd.in.how() == stdio::kind::text;
  c.stdinText_ = cmd.in.textValue();
  c.capturesStdout_ = cmd.out.how() == stdio::kind::capture;
  c.capturesStderr_ = cmd.err.how() == stdio::kind::capture;
  c.stdoutLimit_ = cmd.out.maxBytes();
  c.stderrLimit_ = cmd.err.maxBytes();
  return c;
}

// The source's pid becomes -1, so only one object ever waits for the child and the source's
// destructor returns at once.
child::child(child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      shielded_(other.shielded_),
      finishes_(other.finishes_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      feedsStdin_(other.feedsStdin_),
      capturesStdout_(other.capturesStdout_),
      capturesStderr_(other.capturesStderr_),
      stdoutLimit_(other.stdoutLimit_),
      stderrLimit_(other.stderrLimit_),
      overflowed_(other.overflowed_),
      stdinText_(std::move(other.stdinText_)),
      stdoutText_(std::move(other.stdoutText_)),
      stderrText_(std::move(other.stderrText_)) {}

child::~child() {
  if (pid_ < 0) return;
  // Closed before waiting: a child blocked on reading its input can see end of file, and one
  // blocked on writing can get a broken pipe, so neither waits on us while we wait on it.
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  noteChildReaped(pid_);
}

void child::pump() {
  size_t fed = 0;
  if (feedsStdin_) {
    // A blocking write of more than the pipe holds would stop here while the child waits for us to
    // read its output.
    setNonBlocking(stdin_.get());
    if (stdinText_.empty()) stdin_.reset();
  }
  char buf[65536];
  // A child that finishes is read until it has ended, and no longer: what
  // holds its pipes after it (a shared ssh master) does not keep us.
  const int ending = shielded_ ? -1 : finishes_ ? openPidfd(pid_) : childrenEndingFd();
  // Only a pidfd opened here is closed on return; the descriptor from childrenEndingFd() is left
  // open.
  uniqueFd ownedPidfd(finishes_ ? ending : -1);
  bool ended = false;
  for (;;) {
    struct pollfd fds[4];
    nfds_t n = 0;
    // A stream of the plain pipe kind is neither fed nor read here.
    if (feedsStdin_ && stdin_.valid()) fds[n++] = {stdin_.get(), POLLOUT, 0};
    if (capturesStdout_ && stdout_.valid()) fds[n++] = {stdout_.get(), POLLIN, 0};
    if (capturesStderr_ && stderr_.valid()) fds[n++] = {stderr_.get(), POLLIN, 0};
    if (n == 0) return;
    const nfds_t streams = n;
    if (ending >= 0) fds[n++] = {ending, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (streams < n && fds[streams].revents != 0) {
      if (!finishes_) return;  // being ended: stop waiting for its pipes
      if (!ended) {
        // It has ended: what it wrote is read without waiting, then we stop.
        ended = true;
        if (stdout_.valid()) setNonBlocking(stdout_.get());
        if (stderr_.valid()) setNonBlocking(stderr_.get());
      }
      bool readSome = false;
      for (nfds_t i = 0; i < streams; ++i) readSome = readSome || fds[i].revents != 0;
      // An ended child keeps its pidfd readable, so poll no longer blocks; the first round with no
      // pipe ready means there is nothing more to read.
      if (!readSome) return;
    }
    for (nfds_t i = 0; i < streams; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == stdin_.get()) {
        ssize_t w = ::write(stdin_.get(), stdinText_.data() + fed, stdinText_.size() - fed);
        if (w > 0) fed += static_cast<size_t>(w);
        // A full pipe or a signal means another try later. Any other failure, such as EPIPE from a
        // child that stopped reading, ends the feeding without an error.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == stdinText_.size()) {
          stdin_.reset();
        }
        continue;
      }
      uniqueFd& from = fds[i].fd == stdout_.get() ? stdout_ : stderr_;
      std::string& into = fds[i].fd == stdout_.get() ? stdoutText_ : stderrText_;
      const size_t limit = fds[i].fd == stdout_.get() ? stdoutLimit_ : stderrLimit_;
      ssize_t r = ::read(from.get(), buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<size_t>(r));
        // With a limit of 10, 8 bytes held and 5 read make 13, cut to 10 and marked; exactly 10 is
        // no overflow. A limit of 0 means none.
        if (limit > 0 && into.size() > limit) {
          into.resize(limit);
          overflowed_ = true;
          from.reset();
        }
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        from.reset();
      }
    }
  }
}

result<exitStatus> child::wait() {
  pump();
  // pump() can return with text unfed, and a child still reading would then wait for more.
  if (feedsStdin_) stdin_.reset();
  int status = 0;
  // Taken out first, so the destructor does not wait again for a pid that is gone, whichever way
  // this returns.
  pid_t pid = std::exchange(pid_, -1);
  for (;;) {
    if (waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) {
      noteChildReaped(pid);
      return error("cannot wait for child: " + errnoText(errno));
    }
  }
  noteChildReaped(pid);
  return exitStatus::fromWaitStatus(status);
}

maybeError runCommand(const command& cmd, std::string* capturedStdout,
                      std::string* capturedStderr) {
  auto c = child::start(cmd);
  if (!c) return c.err();
  auto status = c->wait();
  // Copied before the checks, so that the caller has the output of a failed command too.
  if (capturedStdout) *capturedStdout = c->capturedStdout();
  if (capturedStderr) *capturedStderr = c->capturedStderr();
  if (!status) return status.err();
  // Asked before the status, because closing the pipe at the limit may itself have ended the child
  // by SIGPIPE.
  if (c->captureOverflowed()) return error("output is too large");
  if (!status->success()) return error::childFailed(*status);
  return std::nullopt;
}

}  // namespace base
