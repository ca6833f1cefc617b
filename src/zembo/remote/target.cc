// The two ways to reach a host, side by side: this machine, and the OpenSSH
// client with the run's one option list and shared connection.
#include "zembo/remote/target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "base/child_registry.h"
#include "base/join.h"
#include "base/run_within.h"
#include "base/shell_quote.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "zembo/remote/control_master.h"
#include "zembo/remote/user_bounds.h"
#include "zembo/stops/master_process.h"
#include "zembo/stops/remote_stop.h"

namespace zembo {

namespace {

// ServerAlive: four unanswered probes 15 s apart end a connection. Each
// bound the user set for the host is theirs alone.
std::vector<std::string> boundingOptions(const sshSettings& ssh) {
  if (ssh.connectTimeout <= 0) return {};
  std::vector<std::string> args;
  if (!ssh.fromUser.connectTimeout) {
    args.insert(args.end(), {"-o", "ConnectTimeout=" + std::to_string(ssh.connectTimeout)});
  }
  if (!ssh.fromUser.serverAlive) {
    args.insert(args.end(), {"-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4"});
  }
  return args;
}

// argv with no input and its output captured, at most kHostAnswerMaxBytes.
// It is the making of the work directory: a stop lets it finish (within the
// stop's grace), so that the directory it made is known and removed, and
// signals for our process group do not reach it.
base::command capturing(base::command cmd) {
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::captureAtMost(kHostAnswerMaxBytes);
  cmd.err = base::stdio::null();
  cmd.ownProcessGroup = true;
  cmd.finishesOnStop = true;
  return cmd;
}

// A cleanup command: no input, its output unread. It runs in a process group
// of its own, so that a signal for our group (a supervisor that signals us
// and then our group) does not cut it short.
base::command quietCleanup(base::command cmd) {
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::null();
  cmd.err = base::stdio::null();
  cmd.ownProcessGroup = true;
  return cmd;
}

// A command whose outcome is ignored.
void runQuietly(base::command cmd) { base::runCommand(quietCleanup(std::move(cmd))); }

// A regular file of ours at path, not a link.
bool isOwnRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

class thisMachine final : public target {
 public:
  explicit thisMachine(std::optional<base::environment> env) : target(std::move(env)) {}

  stderrSink errorSink(const stderrLineNote& noteLine) const override {
    return stderrWriter(false, noteLine);
  }

  base::maybeError capture(const std::vector<std::string>& argv, std::string* output,
                           const stderrLineNote&) const override {
    return base::runCommand(capturing(runArgs(argv)), output);
  }

  base::maybeError installFile(const std::string& path, std::string_view text,
                               std::string_view what, fileInstall how) const override {
    const auto creation = how == fileInstall::exclusive ? base::fileCreation::exclusive
                                                        : base::fileCreation::replaceContents;
    // An exclusive install is ours alone, as the host's umask 077 makes it there.
    const mode_t mode = how == fileInstall::exclusive ? 0700 : 0755;
    auto failed = base::writeNewFile(path, text, mode, creation);
    if (failed && how == fileInstall::exclusive && failed->sysError == EEXIST &&
        isOwnRegularFile(path)) {
      // Left by an earlier run of ours that had this process id and was
      // killed. In /tmp only we can have made it, and nobody else can move
      // it: it goes, and the install starts again.
      ::unlink(path.c_str());
      failed = base::writeNewFile(path, text, mode, creation);
    }
    if (!failed) return std::nullopt;
    return base::fileError(failed->step, path, failed->sysError)
        .wrap("failed to write " + std::string(what) + ": ");
  }

  bool mayLoseForwardedValues() const override { return false; }

  // The local sh does not replace itself with the last command, so the line
  // it runs says exec.
  base::maybeError runCommandLine(const commandLine& line, bool verbose,
                                  const stderrLineNote&) const override {
    if (verbose) {
      std::cerr << "[zembo] " << shownCommand(line.shown, false) << "\n" << std::flush;
    }
    return base::runCommand(runShell(line.execLast));
  }

  base::command runArgs(const std::vector<std::string>& argv) const override {
    return {
        .program = argv.front(), .args = {argv.begin() + 1, argv.end()}, .env = childEnvironment()};
  }

  base::command runShell(const std::string& text) const override {
    return {.program = "sh", .args = {"-c", text}, .env = childEnvironment()};
  }

  base::command runShellOnTerminal(const std::string& text) const override {
    return runShell(text);
  }

  base::command extractInto(const std::string& dir) const override {
    return runArgs({"tar", "xpf", "-", "-C", dir});
  }

  std::string place(const std::string& path) const override { return path; }

  std::string shownCommand(const std::string& text, bool) const override {
    return "sh -c " + base::goQuote(text);
  }

  void removeFile(const std::string& path) const override { ::unlink(path.c_str()); }

  void removeTree(const std::string& dir) const override {
    runQuietly(runArgs({"rm", "-rf", dir}));
  }

  void closeConnection() const override {}

  void endRemoteCommands(bool) const override {}

  bool connectionEnded(const base::exitStatus&) const override { return false; }

  bool connectionAlive() const override { return true; }

  int connectTimeout() const override { return 0; }
};

// The shell text that installs the file read on standard input at path.
std::string installCommand(const std::string& path, fileInstall how) {
  std::string quoted = base::quoteIfNeeded(path);
  if (how == fileInstall::rewrite) return "cat > " + quoted + " && chmod +x " + quoted;
  // In /tmp another user may have planted anything at the name, a FIFO or a
  // link to a device included. The file is finished under a fresh name of
  // mktemp's and then linked to its own: link(2) fails on any entry that
  // stands there and follows nothing. ln puts the link inside a directory
  // found at the name instead, which the -ef test catches. A regular file of
  // our own at the name was left by a killed run with the same process id
  // (of this machine or another): only we can have made it and nobody else
  // can move it, so it goes and the link is tried once more.
  return "umask 077 && t=$(mktemp " + base::quoteIfNeeded(path + ".XXXXXX") +
         ") && { cat > \"$t\" && chmod +x \"$t\" && { ln \"$t\" " + quoted +
         " 2>/dev/null || { [ -f " + quoted + " ] && [ ! -h " + quoted + " ] && [ -O " + quoted +
         " ] && rm -f " + quoted + "; ln \"$t\" " + quoted + "; }; } && [ \"$t\" -ef " + quoted +
         " ]; s=$?; rm -f \"$t\"; exit $s; }";
}

// What a cleanup call over ssh may take beyond the connect timeout.
constexpr int kCleanupSlackSeconds = 5;

class overSsh final : public target {
 public:
  overSsh(sshSettings ssh, std::string controlDirectory, bool filterWarnings)
      : target(ssh.env),
        ssh_(std::move(ssh)),
        controlDirectory_(std::move(controlDirectory)),
        filterWarnings_(filterWarnings) {
    ssh_.env.reset();  // the children get the target's own (childEnvironment)
  }

  stderrSink errorSink(const stderrLineNote& noteLine) const override {
    return stderrWriter(filterWarnings_, noteLine);
  }

  base::maybeError capture(const std::vector<std::string>& argv, std::string* output,
                           const stderrLineNote& noteLine) const override {
    base::command cmd = capturing(runArgs(argv));
    stderrSink sink = errorSink(noteLine);
    cmd.err = base::stdio::fd(sink.fd());
    auto failed = base::runCommand(cmd, output);
    sink.close();
    return failed;
  }

  base::maybeError installFile(const std::string& path, std::string_view text,
                               std::string_view what, fileInstall how) const override {
    base::command cmd = runShell(installCommand(path, how));
    cmd.in = base::stdio::text(std::string(text));
    cmd.out = base::stdio::captureAtMost(kHostAnswerMaxBytes);
    cmd.err = base::stdio::toStdout();
    std::string output;
    auto failed = base::runCommand(cmd, &output);
    if (!failed) return std::nullopt;
    const std::string prefix = "failed to copy " + std::string(what) + ": ";
    if (output.size() >= kHostAnswerMaxBytes) return failed->wrap(prefix);
    return failed->wrap(prefix, ": " + output);
  }

  bool mayLoseForwardedValues() const override { return true; }

  base::maybeError runCommandLine(const commandLine& line, bool verbose,
                                  const stderrLineNote& noteLine) const override {
    base::command cmd = line.terminal ? runShellOnTerminal(line.shown) : runShell(line.shown);
    if (verbose) std::cerr << "[zembo] ssh " << base::joinWords(cmd.args) << "\n" << std::flush;
    stderrSink sink =
        line.terminal ? stderrWriter(filterWarnings_, noteLine, true) : errorSink(noteLine);
    cmd.err = base::stdio::fd(sink.fd());
    auto c = base::child::start(cmd);
    if (!c) return c.err();
    auto status = c->wait();
    sink.close();
    if (!status) return status.err();
    if (!status->success()) return base::error::childFailed(*status);
    return std::nullopt;
  }

  base::command runArgs(const std::vector<std::string>& argv) const override {
    std::vector<std::string> words;
    for (const auto& word : argv) words.push_back(base::quoteIfNeeded(word));
    return client({}, words);
  }

  base::command runShell(const std::string& text) const override { return client({}, {text}); }

  base::command runShellOnTerminal(const std::string& text) const override {
    return client({"-t"}, {text});
  }

  base::command extractInto(const std::string& dir) const override {
    return runShell("tar xpf - -C " + base::shellSingleQuote(dir));
  }

  std::string place(const std::string& path) const override { return ssh_.host + ":" + path; }

  std::string shownCommand(const std::string& text, bool terminal) const override {
    std::string line = "ssh";
    if (!ssh_.configFile.empty()) line += " -F " + base::quoteIfNeeded(ssh_.configFile);
    line += " -o SendEnv=LC_*";
    for (const auto& word : boundingOptions(ssh_)) line += " " + word;
    if (!ssh_.port.empty()) line += " -p " + ssh_.port;
    if (!ssh_.identity.empty()) line += " -i " + ssh_.identity;
    for (const auto& option : ssh_.options) line += " -o " + base::quoteIfNeeded(option);
    if (terminal) line += " -t";
    return line + " " + ssh_.host + " " + text;
  }

  void removeFile(const std::string& path) const override { removeThere({"rm", "-f", path}); }

  void removeTree(const std::string& dir) const override { removeThere({"rm", "-rf", dir}); }

  // The master ends with the run, whether the host answers or not: asked
  // first, and ended as a process when it does not go (a master busy with a
  // dead link, or one that came up after the stop had ended its client).
  void closeConnection() const override {
    askMasterToExit();
    endMasterProcesses(ssh_.controlSocket);
    ::unlink(ssh_.controlSocket.c_str());
    ::rmdir(controlDirectory_.c_str());
  }

 private:
  // Over the control socket when the master still answers there, else with
  // the client's own "-O exit", which talks to the master alone.
  void askMasterToExit() const {
    struct stat st;
    if (::lstat(ssh_.controlSocket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    if (terminateControlMaster(ssh_.controlSocket)) return;
    base::command cmd{.program = "ssh", .args = sshBaseArgs(ssh_), .env = childEnvironment()};
    cmd.args.insert(cmd.args.end(), {"-O", "exit", ssh_.host});
    bool timedOut = false;
    base::runWithin(quietCleanup(std::move(cmd)), std::chrono::seconds(kCleanupSlackSeconds),
                    &timedOut);
  }

 public:
  void endRemoteCommands(bool underSudo) const override {
    auto status =
        runBounded(runShell(std::string(underSudo ? kRemoteSudoStopScript : kRemoteStopScript)));
    if (status && status->success()) return;
    std::string why = "no answer within the bound";
    if (status && !status->signaled && status->code == kRemoteStopNoPs) {
      why = "the host has no ps to find it";
    } else if (status && !status->signaled && status->code == kRemoteStopNotPermitted) {
      why = "it runs as another user (sudo) and did not end";
    } else if (status && !status->signaled && status->code == 255) {
      why = "the connection is gone";
    }
    std::cerr << "zembo: warning: the command may still run on " << ssh_.host
              << ": cannot end it: " << why << "\n"
              << std::flush;
  }

  bool connectionEnded(const base::exitStatus& status) const override {
    return !status.signaled && status.code == 255;
  }

  bool connectionAlive() const override { return controlMasterAnswers(ssh_.controlSocket); }

  int connectTimeout() const override { return connectSeconds(ssh_); }

 private:
  // A cleanup call, ended when it outlives the bound; none at all once one did.
  std::optional<base::exitStatus> runBounded(base::command cmd) const {
    if (hostGone_) return std::nullopt;
    const int connect = connectTimeout() > 0 ? connectTimeout() : 10;
    return runWithinBound(std::move(cmd), connect + kCleanupSlackSeconds, hostGone_);
  }

  std::optional<base::exitStatus> runWithinBound(base::command cmd, int seconds, bool& gone) const {
    cmd = quietCleanup(std::move(cmd));
    bool timedOut = false;
    auto status = base::runWithin(cmd, std::chrono::seconds(seconds), &timedOut);
    if (timedOut) gone = true;
    if (!status) return std::nullopt;
    return *status;
  }

  // A removal over the shared connection; once that has stopped answering (a
  // link that went silent under it), over a connection of its own, which a
  // host that still answers new connections lets through. Bounded by at
  // most 10 s, so that a stop under kestrane still ends within the 30 s its
  // jobs get, and not tried again once it hit its bound.
  void removeThere(const std::vector<std::string>& argv) const {
    if (!hostGone_) {
      runBounded(runArgs(argv));
      if (!hostGone_) return;
    }
    if (freshGone_) return;
    base::command cmd = runArgs(argv);
    cmd.args.insert(cmd.args.begin(), {"-o", "ControlMaster=no", "-o", "ControlPath=none"});
    const int connect = ssh_.connectTimeout > 0 ? std::min(ssh_.connectTimeout, 5) : 5;
    runWithinBound(std::move(cmd), connect + kCleanupSlackSeconds, freshGone_);
  }

  // ssh with `front`, the base options, the host and `remote`.
  base::command client(std::vector<std::string> front,
                       const std::vector<std::string>& remote) const {
    base::command cmd{.program = "ssh", .args = std::move(front), .env = childEnvironment()};
    std::vector<std::string> base = sshBaseArgs(ssh_);
    cmd.args.insert(cmd.args.end(), base.begin(), base.end());
    cmd.args.push_back(ssh_.host);
    cmd.args.insert(cmd.args.end(), remote.begin(), remote.end());
    return cmd;
  }

  sshSettings ssh_;
  std::string controlDirectory_;
  bool filterWarnings_;
  mutable bool hostGone_ = false;   // a cleanup call hit its bound
  mutable bool freshGone_ = false;  // so did one on a connection of its own
};

}  // namespace

bool isLocalhost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool reachesHere(const sshSettings& ssh) {
  if (!isLocalhost(ssh.host) || !ssh.port.empty()) return false;
  for (const auto& option : ssh.options) {
    std::string key = option.substr(0, option.find('='));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "port") return false;
  }
  return true;
}

std::vector<std::string> sshBaseArgs(const sshSettings& ssh) {
  std::vector<std::string> args;
  if (!ssh.configFile.empty()) args.insert(args.end(), {"-F", ssh.configFile});
  args.insert(args.end(), {"-o", "BatchMode=yes"});
  if (ssh.acceptNewHostKeys) args.insert(args.end(), {"-o", "StrictHostKeyChecking=accept-new"});
  args.insert(args.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + ssh.controlSocket,
                           "-o", "ControlPersist=60"});
  if (!ssh.port.empty()) args.insert(args.end(), {"-p", ssh.port});
  if (!ssh.identity.empty()) args.insert(args.end(), {"-i", ssh.identity});
  args.insert(args.end(), {"-o", "SendEnv=LC_*"});
  std::vector<std::string> bounds = boundingOptions(ssh);
  args.insert(args.end(), bounds.begin(), bounds.end());
  for (const auto& option : ssh.options) args.insert(args.end(), {"-o", option});
  return args;
}

base::result<std::unique_ptr<const target>> makeTarget(sshSettings ssh, bool filterWarnings) {
  if (reachesHere(ssh)) {
    // The user's command runs here as our descendant: a stop must end all of
    // it, also what a shell started without exec and what left its group.
    base::endDescendantsToo();
    return std::unique_ptr<const target>(new thisMachine(std::move(ssh.env)));
  }
  std::string dir = "/tmp/.zembo-ctl-" + std::to_string(getpid()) + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    return base::error(base::errnoText(errno)).wrap("cannot create control directory: ");
  }
  ssh.controlSocket = dir + "/s";
  if (ssh.connectTimeout > 0) ssh.fromUser = findUserBounds(ssh);
  return std::unique_ptr<const target>(new overSsh(std::move(ssh), std::move(dir), filterWarnings));
}

}  // namespace zembo
