// The host of one run and the way to reach it, decided once: this machine for
// "localhost", "127.0.0.1" and "::1", the OpenSSH client for any other host.
// Everything that acts on the host, and everything that differs between the
// two sides, is decided here: the commands (no other file spells an ssh
// argument), where a command's standard error goes, how a file is installed,
// whether forwarded values can be lost on the way, and how the user's command
// is started.
//
//   auto tgt = makeTarget(sshSettingsOf(cfg), !cfg.quantumWarn);
//   tgt->runArgs({"mktemp", "-d", "/tmp/zembo-XXXXXX"})
//     here:     mktemp -d /tmp/zembo-XXXXXX
//     over ssh: ssh -o BatchMode=yes ... -o SendEnv=LC_* web1 mktemp -d /tmp/zembo-XXXXXX
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "zembo/inputs/ssh_settings.h"
#include "zembo/outcome/stderr_sink.h"

namespace zembo {

// Exactly "localhost", "127.0.0.1" or "::1".
bool isLocalhost(std::string_view host);

// Whether the run stays on this machine: a local host (isLocalhost) reached
// at no port of its own. A port (-p, or an ssh option Port=) names a server,
// a forwarded one of a virtual machine or container say, which ssh reaches;
// "user@localhost" is not a local host either.
bool reachesHere(const sshSettings& ssh);

// How much of a host's answer to mktemp or a file install is read: a host
// that answers without end must not grow zembo without bound.
inline constexpr size_t kHostAnswerMaxBytes = 64 * 1024;

// How a file is installed there.
enum class fileInstall {
  rewrite,    // an existing file is truncated and rewritten
  exclusive,  // never follows a link or reuses a file that stands there; mode 0700
};

// The user's command line in its two spellings: `shown` as a reader sees it
// and the host's shell runs it, `execLast` the same with its final command
// replacing the shell, for a shell that does not do so by itself.
struct commandLine {
  std::string shown;
  std::string execLast;
  bool terminal = false;  // sudo asks for a password on a terminal
};

// The options every ssh call of a run passes ahead of the host; a fresh list.
// An ssh configuration file of the run's comes first as "-F FILE".
// "-o SendEnv=LC_*" is in every one, so a shared master connection forwards the
// values whichever call opened it. With a connect timeout our own options end
// with "-o ConnectTimeout=<n> -o ServerAliveInterval=15 -o ServerAliveCountMax=4":
// a host that never answers costs n seconds, a link that dies about a minute.
// The user's options follow, where ssh, which keeps the first value of an
// option, lets ours win.
std::vector<std::string> sshBaseArgs(const sshSettings& ssh);

class target {
 public:
  explicit target(std::optional<base::environment> env) : env_(std::move(env)) {}
  virtual ~target() = default;

  // The environment of every command made here (sshSettings::env; none: ours).
  const std::optional<base::environment>& childEnvironment() const { return env_; }

  // Takes `name` out of that environment, for every command made from now on.
  void withhold(std::string_view name) const {
    if (!env_) env_ = base::environment::current();
    env_->unset(name);
  }

  // Where a command run there writes its standard error, each line given to
  // noteLine when it is set: over ssh filtered of the client's post-quantum
  // warnings when the run asks for that, here passed on untouched.
  virtual stderrSink errorSink(const stderrLineNote& noteLine) const = 0;

  // Runs argv there with no input, its output captured into *output (at most
  // kHostAnswerMaxBytes). Over ssh its standard error goes to errorSink;
  // here it is dropped, so a local mktemp's own complaints are not shown.
  virtual base::maybeError capture(const std::vector<std::string>& argv, std::string* output,
                                   const stderrLineNote& noteLine) const = 0;

  // Writes text to path there as an executable file; `what` names it in the
  // message of a failure: "failed to write <what>: <open|write|close> <path>: <reason>"
  // here, "failed to copy <what>: <status>[: <the host's answer>]" over ssh.
  virtual base::maybeError installFile(const std::string& path, std::string_view text,
                                       std::string_view what, fileInstall how) const = 0;

  // Whether values forwarded as LC_* variables can be lost on the way: over
  // ssh the host's sshd may refuse them, here they are inherited.
  virtual bool mayLoseForwardedValues() const = 0;

  // Runs the user's command line with our own standard streams and returns a
  // failed child's status unchanged. With verbose the line is shown first,
  // "[zembo] sh -c <shown>" here, "[zembo] ssh <arguments>" over ssh. Here
  // the shell runs execLast; over ssh the host's shell runs shown ("-t" first
  // for a terminal), its standard error going to errorSink.
  virtual base::maybeError runCommandLine(const commandLine& line, bool verbose,
                                          const stderrLineNote& noteLine) const = 0;

  // The argument vector run there. Over ssh each word is quoted where the
  // remote shell would change it.
  virtual base::command runArgs(const std::vector<std::string>& argv) const = 0;

  // A shell text run there: by `sh -c` here, as ssh's remote command over ssh.
  virtual base::command runShell(const std::string& text) const = 0;

  // The same with a terminal for the command ("-t" first), so that sudo can
  // ask for a password; here the command has our own terminal anyway.
  virtual base::command runShellOnTerminal(const std::string& text) const = 0;

  // tar extracting the archive it reads on standard input into dir there.
  virtual base::command extractInto(const std::string& dir) const = 0;

  // The path as messages show it: "web1:/tmp/zembo-Ab12Cd" over ssh.
  virtual std::string place(const std::string& path) const = 0;

  // What a reader would type to run the shell text there, with the options
  // needed to repeat it by hand: `sh -c "<text>"` here, `ssh -o SendEnv=LC_*
  // [bounding options] [-p port] [-i identity] [-o KEY=VALUE...] [-t] host <text>` over ssh.
  virtual std::string shownCommand(const std::string& text, bool terminal) const = 0;

  // Removes a file, or a whole tree, there; output and outcome are ignored.
  // Over ssh each call is bounded (the connect timeout and 5 s, 15 s without
  // one); after a call that hit its bound the shared connection counts as
  // gone, and the removals go over a connection of their own (bounded by
  // 10 s at most) until one of those hits its bound too.
  virtual void removeFile(const std::string& path) const = 0;
  virtual void removeTree(const std::string& dir) const = 0;

  // Ends the run's shared connection, if one was opened, and removes the
  // directory of its socket.
  virtual void closeConnection() const = 0;

  // After a stop: ends the commands of this run still running there (see
  // zembo/stops/remote_stop.h), bounded as the removals are; underSudo when the
  // command runs under sudo, maybe as a user the login user cannot signal.
  // Here the stop has ended our children already. A warning says what could
  // not be ended.
  virtual void endRemoteCommands(bool underSudo) const = 0;

  // Whether a command that ended so ended with its connection: over ssh an
  // exit status of 255; never here.
  virtual bool connectionEnded(const base::exitStatus& status) const = 0;

  // Whether the run's shared connection still answers; true here.
  virtual bool connectionAlive() const = 0;

  // Seconds ssh waits for the host to answer: the user's own bound where
  // their ssh configuration or options set one, else the run's; 0 for none.
  virtual int connectTimeout() const = 0;

 private:
  // Mutable as the process environment it stands for: withholding a value
  // changes what later children see, not the target.
  mutable std::optional<base::environment> env_;
};

// The target of ssh.host (this machine when reachesHere), reached with the run's port, identity and
// host-key policy; over ssh the client's post-quantum warnings are dropped from every command's
// standard error when filterWarnings is set. Over ssh the run's shared connection gets its own
// directory, made with mkdtemp from
// "/tmp/.zembo-ctl-<pid>-XXXXXX" (mode 0700), so that nobody else can place a
// socket where our ssh calls look for their master; its socket is
// "<directory>/s", set in the settings the target keeps. It is made here,
// before any host is contacted.
base::result<std::unique_ptr<const target>> makeTarget(sshSettings ssh, bool filterWarnings);

}  // namespace zembo
