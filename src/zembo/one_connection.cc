// The one-connection run: the ssh client and the three threads beside it
// (the archive producer, the feeder of the client's standard input, the
// reader of its standard error), the records of the host's shell, and the
// cleanup call for a shell that did not confirm its end.
#include "zembo/one_connection.h"

#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/child_registry.h"
#include "base/join.h"
#include "base/path.h"
#include "base/process.h"
#include "base/run_within.h"
#include "base/shell_quote.h"
#include "zembo/dry_run.h"
#include "zembo/helpers/become_access.h"
#include "zembo/helpers/helpers.h"
#include "zembo/one_session/one_session_script.h"
#include "zembo/one_session/session_records.h"
#include "zembo/outcome/stderr_sink.h"
#include "zembo/remote/target.h"
#include "zembo/remote/user_bounds.h"
#include "zembo/transfer/tar_writer.h"
#include "zembo/transfer/transfer.h"

namespace zembo {

namespace {

// How much archive one frame carries at most: one `dd` block on the host each.
constexpr size_t kFrameBytes = 1024 * 1024;

// What a cleanup call may take beyond the connect timeout.
constexpr int kCleanupSlackSeconds = 5;

std::string randomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return "zembo-" + hex;
}

// The run's ssh settings, our bounds left to the user where their own ssh
// configuration for the host sets some (one `ssh -G`, no connection).
sshSettings oneClientSettings(const config& cfg, const base::environment& env) {
  sshSettings ssh = sshSettingsOf(cfg);
  ssh.env = env;
  if (ssh.connectTimeout > 0) ssh.fromUser = findUserBounds(ssh);
  return ssh;
}

// The run's ssh options without the shared connection's: one client needs
// no master, and none of another run's is used.
std::vector<std::string> oneClientArgs(sshSettings ssh) {
  const std::vector<std::string> userOptions = ssh.options;
  ssh.options.clear();
  std::vector<std::string> args;
  const std::vector<std::string> base = sshBaseArgs(ssh);
  for (size_t i = 0; i < base.size(); ++i) {
    if (base[i] == "-o" && i + 1 < base.size() && base[i + 1].starts_with("Control")) {
      ++i;
      continue;
    }
    args.push_back(base[i]);
  }
  for (const auto& option : userOptions) args.insert(args.end(), {"-o", option});
  args.push_back(ssh.host);
  return args;
}

sessionPlan planOf(const config& cfg, const base::environment& env, const std::string& token) {
  const bool directory = !cfg.localDir.empty();
  sessionPlan plan{
      .token = token,
      .directory = directory,
      .remoteDir = directory ? cfg.remoteDir : "",
      .removeDir = !directory || (cfg.remoteDir.empty() && !cfg.keep),
      .askpass = wantsAskpass(cfg.sudo, env),
      .decodeHelper = cfg.sudo ? sudoDecodeHelper(remoteDecodeHelper()) : sessionDecodeHelper(),
      .inlineDecode = !directory && !cfg.sudo,
      .sudo = cfg.sudo,
      .sudoUser = cfg.sudoUser,
      .sudoFlags = cfg.sudoFlags,
      .grantUserAccess = needsCommandUserAccess(cfg.sudo, cfg.sudoUser),
      .command = cfg.command};
  return plan;
}

// What the host's shell has said so far; written by the stderr reader.
class sessionState {
 public:
  void note(std::string_view text) {
    std::lock_guard lock(mu_);
    if (text.starts_with("s ")) {
      std::string_view rest = text.substr(2);
      const size_t space = rest.find(' ');
      pid_ = std::string(rest.substr(0, space));
      if (space != std::string_view::npos) dir_ = std::string(rest.substr(space + 1));
    } else if (text.starts_with("f ")) {
      failure_ = std::string(text.substr(2));
    } else if (text == "r") {
      commandStarted_ = true;
    } else if (text.starts_with("e ")) {
      ended_ = true;
    }
  }
  std::string pid() const { return locked(pid_); }
  std::string dir() const { return locked(dir_); }
  std::string failure() const { return locked(failure_); }
  bool started() const { return !pid().empty(); }
  bool commandStarted() const {
    std::lock_guard lock(mu_);
    return commandStarted_;
  }
  // The shell ended by itself, having removed what it made.
  bool confirmedEnd() const {
    std::lock_guard lock(mu_);
    return ended_ || !failure_.empty();
  }

 private:
  std::string locked(const std::string& s) const {
    std::lock_guard lock(mu_);
    return s;
  }
  mutable std::mutex mu_;
  std::string pid_, dir_, failure_;
  bool commandStarted_ = false, ended_ = false;
};

struct producerResult {
  base::maybeError walkErr;
  bool readerGone = false;
};

// The archive producer's half: the walk into the pipe, its result handed over
// before the pipe closes, so that the feeder knows it at the end of the archive.
class archiveProducer {
 public:
  void start(base::uniqueFd out, std::string root, fileFilters filters) {
    thread_ = std::thread([this, out = std::move(out), root = std::move(root),
                           filters = std::move(filters)]() mutable {
      tarWriter tw(out.get());
      producerResult r{buildTarArchive(tw, root, filters)};
      tw.finish();
      r.readerGone = tw.readerGone();
      {
        std::lock_guard lock(mu_);
        result_ = std::move(r);
      }
      out.reset();
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  producerResult result() {
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  std::thread thread_;
  std::mutex mu_;
  producerResult result_;
};

bool readFull(int fd, std::vector<char>& buffer, size_t* got, bool* atEnd) {
  *got = 0;
  *atEnd = false;
  while (*got < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + *got, buffer.size() - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      *atEnd = true;
      return true;
    }
    *got += static_cast<size_t>(n);
  }
  return true;
}

// Whether `in` has data before `stop` is written to or `out` loses its reader.
bool waitReadable(int in, int out, int stop) {
  for (;;) {
    struct pollfd fds[3] = {{in, POLLIN, 0}, {out, 0, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0 || fds[2].revents != 0) return false;
    return true;
  }
}

// The client's standard input: with a directory, the archive in frames and
// "0\n" when the walk succeeded (a failed walk ends the stream short, so the
// host runs nothing); then our own standard input until its end.
void feedSession(base::uniqueFd sshIn, base::uniqueFd archive, archiveProducer* producer,
                 int stop) {
  if (archive.valid()) {
    std::vector<char> buffer(kFrameBytes);
    for (;;) {
      size_t got = 0;
      bool atEnd = false;
      if (!readFull(archive.get(), buffer, &got, &atEnd)) return;
      if (got > 0 && !(base::writeAll(sshIn.get(), frameHeader(got)) &&
                       base::writeAll(sshIn.get(), {buffer.data(), got}))) {
        return;
      }
      if (atEnd) break;
    }
    archive.reset();
    producer->join();
    if (producer->result().walkErr) return;
    if (!base::writeAll(sshIn.get(), frameHeader(0))) return;
  }
  std::vector<char> buffer(64 * 1024);
  while (waitReadable(STDIN_FILENO, sshIn.get(), stop)) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!base::writeAll(sshIn.get(), {buffer.data(), static_cast<size_t>(n)})) return;
  }
}

// The client's standard error, its records taken out, into the sink. After a
// stop it waits at most a second for more.
void readSessionStderr(base::uniqueFd in, sessionRecords& split) {
  char chunk[65536];
  for (;;) {
    struct pollfd fds[2] = {{in.get(), POLLIN, 0}, {base::childrenEndingFd(), POLLIN, 0}};
    const bool ending = base::childrenEnding();
    int ready = ::poll(fds, ending ? 1 : 2, ending ? 1000 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) break;
    if (!ending && fds[0].revents == 0) continue;  // the stop began: poll again, bounded
    ssize_t n = ::read(in.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    split.feed({chunk, static_cast<size_t>(n)});
  }
  split.finish();
}

// The message of a step the host's shell reported failed, with the status
// the shell ended with.
base::error stepFailure(const config& cfg, const std::string& failure, base::exitStatus status,
                        const std::string& dir) {
  base::error child = base::error::childFailed(status);
  if (failure.starts_with("w ")) return child.wrap("failed to create temp dir: ");
  if (failure.starts_with("t ")) return child.wrap("copy failed: ");
  if (failure.starts_with("h ")) {
    const bool askpass = failure.ends_with(" askpass");
    return child.wrap(askpass ? "failed to copy askpass helper: "
                              : "failed to copy decode-env helper: ");
  }
  if (failure.starts_with("a ")) {
    return child.wrap("cannot give " + cfg.sudoUser + " access to " + cfg.host + ":" + dir + ": ");
  }
  return child;
}

runStage stageOfFailure(const std::string& failure) {
  if (failure.starts_with("w ")) return runStage::workDir;
  if (failure.starts_with("t ")) return runStage::transfer;
  return runStage::helpers;
}

// A client that ended without the shell's word: the step it was in names it.
base::error unconfirmedEnd(const config& cfg, const sessionState& state, base::exitStatus status) {
  base::error child = base::error::childFailed(status);
  if (state.commandStarted()) return child;
  if (!state.started()) {
    return child.wrap(cfg.localDir.empty() ? "failed to copy decode-env helper: "
                                           : "failed to create temp dir: ");
  }
  if (!cfg.localDir.empty()) return child.wrap("copy failed: ");
  return child.wrap("failed to copy decode-env helper: ");
}

// ssh ends with 255 when its connection does: before the host answered, a
// run that lasted the connect timeout timed out; after, the connection was lost.
base::error explainConnectionEnd(const sshSettings& ssh, runRecord& record, base::error failed,
                                 std::chrono::steady_clock::time_point started) {
  if (base::childrenEnding()) return failed;
  const auto& status = failed.childStatus();
  if (!status || status->signaled || status->code != 255) return failed;
  if (!record.hostWasReached()) {
    const auto waited = std::chrono::steady_clock::now() - started;
    const int bound = connectSeconds(ssh);
    if (bound <= 0 || waited < std::chrono::seconds(bound)) return failed;
    return failed.wrap("connection to " + ssh.host + " timed out after " + std::to_string(bound) +
                       " s: ");
  }
  record.noteConnectionLost();
  return failed;
}

// One call over a fresh connection, bounded, its outcome ignored.
void cleanUpAfter(const sshSettings& ssh, const std::string& token, const sessionState& state,
                  bool removeDir) {
  base::stopShield shield;
  base::command cmd{.program = "ssh", .args = oneClientArgs(ssh), .env = ssh.env};
  cmd.args.push_back(
      sessionCleanupScript(token, state.pid(), removeDir ? state.dir() : std::string()));
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::null();
  cmd.err = base::stdio::null();
  const int connect = connectSeconds(ssh) > 0 ? connectSeconds(ssh) : 10;
  bool timedOut = false;
  base::runWithin(cmd, std::chrono::seconds(connect + kCleanupSlackSeconds), &timedOut);
}

bool planOnly(const config& cfg) {
  if (!cfg.dryRun) return false;
  if (cfg.localDir.empty()) return true;
  if (!commandSupportsDryRun(cfg.dryRunCommand, cfg.dryRunAllow, cfg.dryRunRegexAllow)) {
    return true;
  }
  if (cfg.verbose) {
    std::cerr << "[zembo] command matches dry-run pattern, executing with LC_ZEMBO_DRYRUN=1\n"
              << std::flush;
  }
  return false;
}

// The plan: the one call, the host's shell shown by its last step.
void printPlan(const config& cfg, const sshSettings& ssh, const sessionPlan& plan) {
  std::string line = "ssh " + base::joinWords(oneClientArgs(ssh)) + " " + sessionCommandStep(plan);
  std::cout
      << (cfg.localDir.empty() ? "" : "\n")
      << (plan.inlineDecode
              ? "Would execute, in one connection whose shell decodes the forwarded values:\n  "
              : "Would execute, in one connection that first makes $d, fills it and places "
                "the helpers:\n  ")
      << line << "\n"
      << std::flush;
}

base::maybeError runBefore(const config& cfg, const std::optional<base::environment>& env) {
  if (cfg.verbose) {
    std::cerr << "[zembo] (cd " << cfg.localDir << " && " << cfg.beforeCmd << ")\n" << std::flush;
  }
  auto failed = base::runCommand({.program = "sh",
                                  .args = {"-c", cfg.beforeCmd},
                                  .dir = cfg.localDir,
                                  .env = env,
                                  .in = base::stdio::null(),
                                  .ownProcessGroup = !base::hasControllingTerminal()});
  if (failed) return failed->wrap("before command failed: ");
  return std::nullopt;
}

struct sessionIo {
  base::uniqueFd sshIn, sshErr;  // ours: the client's standard input, its standard error
  base::uniqueFd archiveIn;      // the feeder's end of the producer's pipe
};

class oneConnectionRun {
 public:
  oneConnectionRun(const config& cfg, const base::environment& env, runRecord& record)
      : cfg_(cfg),
        record_(record),
        ssh_(oneClientSettings(cfg, env)),
        token_(randomToken()),
        plan_(planOf(cfg, env, token_)) {}

  base::maybeError run() {
    if (planOnly(cfg_)) {
      printPlan(cfg_, ssh_, plan_);
      return std::nullopt;
    }
    if (!cfg_.localDir.empty() && !cfg_.beforeCmd.empty()) {
      record_.enterStage(runStage::before);
      if (auto failed = runBefore(cfg_, ssh_.env)) return failed;
    }
    record_.enterStage(cfg_.localDir.empty() ? runStage::helpers : runStage::workDir);
    const auto started = std::chrono::steady_clock::now();
    auto status = runSession();
    if (!status) return status.err();
    if (!state_.confirmedEnd() && state_.started())
      cleanUpAfter(ssh_, token_, state_, plan_.removeDir);
    return outcome(*status, started);
  }

 private:
  base::result<base::exitStatus> runSession() {
    base::command cmd{.program = "ssh", .args = oneClientArgs(ssh_), .env = ssh_.env};
    cmd.args.push_back("exec sh -c " + base::shellSingleQuote(sessionScript(plan_)));
    if (cfg_.verbose)
      std::cerr << "[zembo] ssh " << base::joinWords(cmd.args) << "\n" << std::flush;
    cmd.in = base::stdio::pipe();
    cmd.err = base::stdio::pipe();

    archiveProducer producer;
    base::uniqueFd archiveIn;
    if (!cfg_.localDir.empty()) {
      auto ends = base::makePipe();
      if (!ends) return ends.err().wrap("copy failed: ");
      archiveIn = std::move(ends->first);
      producer.start(std::move(ends->second), base::cleanPath(cfg_.localDir),
                     {cfg_.include, cfg_.exclude});
    }
    auto stop = base::makePipe();
    if (!stop) return stop.err();

    stderrSink sink = stderrWriter(!cfg_.quantumWarn, record_.stderrLineNote());
    const int sinkFd = sink.fd();
    sessionRecords split(
        token_, [sinkFd](std::string_view data) { base::writeAll(sinkFd, data); },
        [this](std::string_view text) { noteRecord(text); });

    auto c = base::child::start(cmd);
    if (!c) {
      archiveIn.reset();
      producer.join();
      return c.err();
    }
    const int stopFd = stop->first.get();
    std::thread feeder(feedSession, c->takeStdin(), std::move(archiveIn), &producer, stopFd);
    std::thread reader(readSessionStderr, c->takeStderr(), std::ref(split));
    auto status = c->wait();
    reader.join();
    sink.close();
    stop->second.reset();  // the feeder leaves
    feeder.join();
    producer.join();
    walk_ = producer.result();
    return status;
  }

  void noteRecord(std::string_view text) {
    state_.note(text);
    if (text.starts_with("s ")) {
      if (cfg_.localDir.empty()) return;
      record_.enterStage(runStage::transfer);
      if (cfg_.verbose) {
        std::cerr << "[zembo] copying " << base::cleanPath(cfg_.localDir) << " -> " << cfg_.host
                  << ":" << state_.dir() << "\n"
                  << std::flush;
      }
    } else if (text == "r") {
      record_.enterStage(runStage::command);
    }
  }

  base::maybeError outcome(base::exitStatus status, std::chrono::steady_clock::time_point started) {
    if (walk_.walkErr && !walk_.readerGone) return walk_.walkErr->wrap("copy failed: ");
    const std::string failure = state_.failure();
    if (!failure.empty()) {
      record_.enterStage(stageOfFailure(failure));
      return stepFailure(cfg_, failure, status, state_.dir());
    }
    if (state_.confirmedEnd()) {
      if (status.success()) return std::nullopt;
      return base::error::childFailed(status);
    }
    if (status.success()) return std::nullopt;
    return explainConnectionEnd(ssh_, record_, unconfirmedEnd(cfg_, state_, status), started);
  }

  const config& cfg_;
  runRecord& record_;
  const sshSettings ssh_;
  const std::string token_;
  const sessionPlan plan_;
  sessionState state_;
  producerResult walk_;
};

}  // namespace

bool oneConnectionServes(const config& cfg, const base::environment& env) {
  if (!cfg.oneConnection || isLocalhost(cfg.host)) return false;
  return !(cfg.sudo && !wantsAskpass(cfg.sudo, env));
}

base::maybeError runOneConnection(const config& cfg, const base::environment& env,
                                  runRecord& record) {
  return oneConnectionRun(cfg, env, record).run();
}

}  // namespace zembo
