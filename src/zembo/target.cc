// The two ways to reach a host, side by side: this machine, and the OpenSSH
// client with the run's one option list and shared connection.
#include "zembo/target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "base/child_registry.h"
#include "base/join.h"
#include "base/shell_quote.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "zembo/control_master.h"
#include "zembo/remote_stop.h"

namespace zembo {

namespace {

// ServerAlive: four unanswered probes 15 s apart end a connection.
std::vector<std::string> boundingOptions(int connectTimeout) {
  if (connectTimeout <= 0) return {};
  return {"-o", "ConnectTimeout=" + std::to_string(connectTimeout),
          "-o", "ServerAliveInterval=15",
          "-o", "ServerAliveCountMax=4"};
}

// argv with no input and its output captured, at most kHostAnswerMaxBytes.
base::command capturing(base::command cmd) {
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::captureAtMost(kHostAnswerMaxBytes);
  cmd.err = base::stdio::null();
  return cmd;
}

// A command whose output nobody reads and whose outcome is ignored.
void runQuietly(base::command cmd) {
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::null();
  cmd.err = base::stdio::null();
  base::runCommand(cmd);
}

// A regular file of ours at path, not a link.
bool isOwnRegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

class thisMachine final : public target {
 public:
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
    auto failed = base::writeNewFile(path, text, 0755, creation);
    if (failed && how == fileInstall::exclusive && failed->sysError == EEXIST &&
        isOwnRegularFile(path)) {
      // Left by an earlier run of ours that had this process id and was
      // killed. In /tmp only we can have made it, and nobody else can move
      // it: it goes, and the install starts again.
      ::unlink(path.c_str());
      failed = base::writeNewFile(path, text, 0755, creation);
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
    return {.program = argv.front(), .args = {argv.begin() + 1, argv.end()}};
  }

  base::command runShell(const std::string& text) const override {
    return {.program = "sh", .args = {"-c", text}};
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

  void endRemoteCommands() const override {}

  bool connectionEnded(const base::exitStatus&) const override { return false; }

  bool connectionAlive() const override { return true; }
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
      : ssh_(std::move(ssh)),
        controlDirectory_(std::move(controlDirectory)),
        filterWarnings_(filterWarnings) {}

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
    std::string line = "ssh -o SendEnv=LC_*";
    for (const auto& word : boundingOptions(ssh_.connectTimeout)) line += " " + word;
    if (!ssh_.port.empty()) line += " -p " + ssh_.port;
    if (!ssh_.identity.empty()) line += " -i " + ssh_.identity;
    for (const auto& option : ssh_.options) line += " -o " + base::quoteIfNeeded(option);
    if (terminal) line += " -t";
    return line + " " + ssh_.host + " " + text;
  }

  void removeFile(const std::string& path) const override {
    runBounded(runArgs({"rm", "-f", path}));
  }

  void removeTree(const std::string& dir) const override {
    runBounded(runArgs({"rm", "-rf", dir}));
  }

  void closeConnection() const override {
    if (!hostGone_) endMaster();
    // A master that could not be asked to end leaves its socket behind; it
    // ends by itself once idle, reachable by nobody.
    ::unlink(ssh_.controlSocket.c_str());
    ::rmdir(controlDirectory_.c_str());
  }

 private:
  // Over the control socket when the master still answers there, else with
  // the client's own "-O exit".
  void endMaster() const {
    struct stat st;
    if (::lstat(ssh_.controlSocket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    if (terminateControlMaster(ssh_.controlSocket)) return;
    base::command cmd{.program = "ssh", .args = sshBaseArgs(ssh_)};
    cmd.args.insert(cmd.args.end(), {"-O", "exit", ssh_.host});
    runBounded(cmd);
  }

 public:
  void endRemoteCommands() const override {
    auto status = runBounded(runShell(std::string(kRemoteStopScript)));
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

 private:
  // A cleanup call, ended when it outlives the bound; none at all once one did.
  std::optional<base::exitStatus> runBounded(base::command cmd) const {
    if (hostGone_) return std::nullopt;
    cmd.in = base::stdio::null();
    cmd.out = base::stdio::null();
    cmd.err = base::stdio::null();
    const int connect = ssh_.connectTimeout > 0 ? ssh_.connectTimeout : 10;
    bool timedOut = false;
    auto status =
        base::runWithin(cmd, std::chrono::seconds(connect + kCleanupSlackSeconds), &timedOut);
    if (timedOut) hostGone_ = true;
    if (!status) return std::nullopt;
    return *status;
  }

  // ssh with `front`, the base options, the host and `remote`.
  base::command client(std::vector<std::string> front,
                       const std::vector<std::string>& remote) const {
    base::command cmd{.program = "ssh", .args = std::move(front)};
    std::vector<std::string> base = sshBaseArgs(ssh_);
    cmd.args.insert(cmd.args.end(), base.begin(), base.end());
    cmd.args.push_back(ssh_.host);
    cmd.args.insert(cmd.args.end(), remote.begin(), remote.end());
    return cmd;
  }

  sshSettings ssh_;
  std::string controlDirectory_;
  bool filterWarnings_;
  mutable bool hostGone_ = false;  // a cleanup call hit its bound
};

}  // namespace

bool isLocalhost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::vector<std::string> sshBaseArgs(const sshSettings& ssh) {
  std::vector<std::string> args = {"-o", "BatchMode=yes"};
  if (ssh.acceptNewHostKeys) args.insert(args.end(), {"-o", "StrictHostKeyChecking=accept-new"});
  args.insert(args.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + ssh.controlSocket,
                           "-o", "ControlPersist=60"});
  if (!ssh.port.empty()) args.insert(args.end(), {"-p", ssh.port});
  if (!ssh.identity.empty()) args.insert(args.end(), {"-i", ssh.identity});
  args.insert(args.end(), {"-o", "SendEnv=LC_*"});
  std::vector<std::string> bounds = boundingOptions(ssh.connectTimeout);
  args.insert(args.end(), bounds.begin(), bounds.end());
  for (const auto& option : ssh.options) args.insert(args.end(), {"-o", option});
  return args;
}

base::result<std::unique_ptr<const target>> makeTarget(sshSettings ssh, bool filterWarnings) {
  if (isLocalhost(ssh.host)) return std::unique_ptr<const target>(new thisMachine());
  std::string dir = "/tmp/.zembo-ctl-" + std::to_string(getpid()) + "-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    return base::error(base::errnoText(errno)).wrap("cannot create control directory: ");
  }
  ssh.controlSocket = dir + "/s";
  return std::unique_ptr<const target>(new overSsh(std::move(ssh), std::move(dir), filterWarnings));
}

}  // namespace zembo
