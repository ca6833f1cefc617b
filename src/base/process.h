// Starts programs with posix_spawnp and waits for them. A child's standard
// streams each go to our own, to the null device, to a pipe the caller works
// with, to a given descriptor, or are fed from a text / captured into a buffer
// by child::wait(), which serves all of them in one poll() loop so that a child
// filling two streams never deadlocks.
//
// Every descriptor made here is close-on-exec; SIGPIPE is reset to its default
// in every child, so a program we start behaves as if started from a shell.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

// Where one standard stream of a child goes.
class stdio {
 public:
  enum class kind { inherit, null, text, capture, pipe, fd, toStdout };

  static stdio inherit() { return stdio(kind::inherit); }
  static stdio null() { return stdio(kind::null); }
  static stdio text(std::string text);                     // standard input only: fed by wait()
  static stdio capture() { return stdio(kind::capture); }  // output only: kept by wait()
  // Output only: kept by wait() up to maxBytes; past that wait() stops
  // reading (the child's next write fails) and the child reports an overflow.
  static stdio captureAtMost(size_t maxBytes);
  static stdio pipe() { return stdio(kind::pipe); }  // the caller takes our end
  static stdio fd(int fd);  // one of our descriptors, duplicated into the child
  static stdio toStdout() { return stdio(kind::toStdout); }  // standard error only

  kind how() const { return kind_; }
  const std::string& textValue() const { return text_; }
  int fdValue() const { return fd_; }
  size_t maxBytes() const { return maxBytes_; }  // 0: no limit

 private:
  explicit stdio(kind k) : kind_(k) {}
  kind kind_;
  std::string text_;
  int fd_ = -1;
  size_t maxBytes_ = 0;
};

struct command {
  std::string program;            // looked up on PATH
  std::vector<std::string> args;  // after the program name
  std::string dir;                // working directory; empty means ours
  // What the child sees as its environment (base/environment.h); none: ours
  // as it is when the child starts.
  std::optional<environment> env;
  stdio in = stdio::inherit();
  stdio out = stdio::inherit();
  stdio err = stdio::inherit();
  // A process group of its own, so that ending the child (base/child_registry.h)
  // ends what it started too, and signals for our group (a terminal's Ctrl-C)
  // reach only us; it stays in our session. Keep it off for a child that may
  // read our terminal: outside the terminal's foreground group it would be
  // stopped.
  bool ownProcessGroup = false;
  // Let finish when the program is being stopped: no SIGTERM, only the final
  // SIGKILL (base/child_registry.h), and its output is read until it ends.
  // For a short step whose result the cleanups need, such as the name of a
  // directory it made.
  bool finishesOnStop = false;
};

// A started program. Destroying a child that was not waited for closes our
// ends of its pipes and then reaps it.
class child {
 public:
  static result<child> start(const command& cmd);

  child(child&& other) noexcept;
  child& operator=(child&&) = delete;
  child(const child&) = delete;
  ~child();

  pid_t pid() const { return pid_; }

  // Our ends of streams bound to stdio::pipe(); each can be taken once.
  uniqueFd takeStdin() { return std::move(stdin_); }
  uniqueFd takeStdout() { return std::move(stdout_); }
  uniqueFd takeStderr() { return std::move(stderr_); }

  // Feeds the text, drains the captures, and reaps the child.
  result<exitStatus> wait();

  const std::string& capturedStdout() const { return stdoutText_; }
  const std::string& capturedStderr() const { return stderrText_; }
  // Whether a capture went past its limit (and was cut there).
  bool captureOverflowed() const { return overflowed_; }

 private:
  child() = default;
  void pump();

  pid_t pid_ = -1;
  bool shielded_ = false;  // see base/child_registry.h
  bool finishes_ = false;  // command::finishesOnStop
  uniqueFd stdin_, stdout_, stderr_;
  bool feedsStdin_ = false, capturesStdout_ = false, capturesStderr_ = false;
  size_t stdoutLimit_ = 0, stderrLimit_ = 0;
  bool overflowed_ = false;
  std::string stdinText_, stdoutText_, stderrText_;
};

// Runs a command to its end. An unsuccessful end is error::childFailed; a
// program that cannot be started is a plain error, and so is a capture past
// its limit ("output is too large").
maybeError runCommand(const command& cmd, std::string* capturedStdout = nullptr,
                      std::string* capturedStderr = nullptr);

// A pipe, both ends close-on-exec: first the reading end, then the writing end.
result<std::pair<uniqueFd, uniqueFd>> makePipe();

// Writes all of data; false on a failure such as EPIPE.
bool writeAll(int fd, std::string_view data);

// Whether this process has a controlling terminal (/dev/tty opens).
bool hasControllingTerminal();

// Ignores SIGPIPE in this process, so writing to a finished child is an error
// (EPIPE) and not our own end. Call once at start-up.
void ignoreSigpipe();

}  // namespace base
