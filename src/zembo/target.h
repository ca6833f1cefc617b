// The host of one run and the way to reach it, decided once: this machine for
// "localhost", "127.0.0.1" and "::1", the OpenSSH client for any other host.
// Every command that acts on the host is made here, so no other file spells an
// ssh argument; the few steps that differ beyond their command (how a helper is
// installed, how the command is started) ask isLocal().
//
//   auto tgt = makeTarget(cfg);
//   tgt->runArgs({"mktemp", "-d", "/tmp/zembo-XXXXXX"})
//     here:     mktemp -d /tmp/zembo-XXXXXX
//     over ssh: ssh -o BatchMode=yes ... -o SendEnv=LC_* web1 mktemp -d /tmp/zembo-XXXXXX
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "zembo/config.h"

namespace zembo {

// Exactly "localhost", "127.0.0.1" or "::1".
bool isLocalhost(std::string_view host);

// What every ssh call of a run is given: the host and the options around it.
struct sshSettings {
  std::string host;
  std::string port;                  // empty: the client's own choice
  std::string identity;              // empty: the client's own keys
  std::vector<std::string> options;  // KEY=VALUE, each "-o" after our own options
  bool acceptNewHostKeys = true;
  std::string controlSocket;
  int connectTimeout = 0;  // seconds; 0: none of the bounding options
};

// The options every ssh call of a run passes ahead of the host; a fresh list.
// "-o SendEnv=LC_*" is in every one, so a shared master connection forwards the
// values whichever call opened it. With a connect timeout our own options end
// with "-o ConnectTimeout=<n> -o ServerAliveInterval=15 -o ServerAliveCountMax=4":
// a host that never answers costs n seconds, a link that dies about a minute.
// The user's options follow, where ssh, which keeps the first value of an
// option, lets ours win.
std::vector<std::string> sshBaseArgs(const sshSettings& ssh);

class target {
 public:
  virtual ~target() = default;

  virtual bool isLocal() const = 0;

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
  // one); after a call that hit its bound the host counts as gone and later
  // calls of the cleanups are skipped.
  virtual void removeFile(const std::string& path) const = 0;
  virtual void removeTree(const std::string& dir) const = 0;

  // Ends the run's shared connection, if one was opened, and removes the
  // directory of its socket.
  virtual void closeConnection() const = 0;

  // After a stop: ends the commands of this run still running there (see
  // zembo/remote_stop.h), bounded as the removals are. Here the stop has
  // ended our children already. A warning says what could not be ended.
  virtual void endRemoteCommands() const = 0;

  // Whether the run's shared connection still answers; true here.
  virtual bool connectionAlive() const = 0;
};

// The target of cfg.host, reached with the run's port, identity and host-key
// policy. Over ssh the run's shared connection gets its own directory, made
// with mkdtemp from "/tmp/.zembo-ctl-<pid>-XXXXXX" (mode 0700), so that nobody
// else can place a socket where our ssh calls look for their master; its
// socket is "<directory>/s". It is made here, before any host is contacted.
base::result<std::unique_ptr<const target>> makeTarget(const config& cfg);

}  // namespace zembo
