// One run from start to end: the forwarded environment, then one of three
// shapes (the before command alone, directory mode, the command form), each
// host-side step going through the run's target.
#include "zembo/run.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "base/child_registry.h"
#include "base/path.h"
#include "base/process.h"
#include "base/unicode_space.h"
#include "zembo/dry_run.h"
#include "zembo/helpers/become_access.h"
#include "zembo/helpers/helpers.h"
#include "zembo/inputs/env_forward.h"
#include "zembo/inputs/env_value.h"
#include "zembo/one_connection.h"
#include "zembo/outcome/outcome.h"
#include "zembo/remote/host_command.h"
#include "zembo/remote/target.h"
#include "zembo/stops/cleanup_stack.h"
#include "zembo/transfer/transfer.h"

namespace zembo {

namespace {

void setIfEmpty(base::environment& env, const char* name, const std::string& value) {
  if (env.get(name).value_or("").empty()) env.set(name, encodeEnvValue(value));
}

// The kernel's limit for one environment entry, its final NUL included: a
// larger LC_* variable could reach no child at all.
constexpr size_t kMaxEnvEntryBytes = 131072;

base::maybeError checkForwardedSizes(const base::environment& env) {
  for (const std::string& entry : env.entries()) {
    std::string_view text(entry);
    if (!text.starts_with("LC_") || text.size() < kMaxEnvEntryBytes) continue;
    return base::error("value of " + std::string(text.substr(0, text.find('='))) +
                       " is too large to forward: " + std::to_string(text.size()) +
                       " bytes as an environment entry, at most " +
                       std::to_string(kMaxEnvEntryBytes - 1) + " fit");
  }
  return std::nullopt;
}

// The forwarded values, gathered into an environment made from ours: the
// run's environment, which every child of the run is given.
base::maybeError gatherEnvironment(const config& cfg, base::environment& env) {
  setEnvValues(cfg.env.Value, env);
  if (auto failed = runEnvCommands(cfg.env.Cmd, env)) return failed;
  if (auto failed = processZemboEnvVars(env)) return failed;
  if (auto failed = processCliEnvVars(cfg.cliEnv, cfg.cliEnvCmd, env)) return failed;

  setIfEmpty(env, "LC_ZEMBO_HOST", cfg.host);
  size_t space = cfg.dryRunCommand.find(' ');
  setIfEmpty(env, "LC_ZEMBO_ARGS",
             space == std::string::npos ? "" : cfg.dryRunCommand.substr(space + 1));
  if (cfg.dryRun) env.set("LC_ZEMBO_DRYRUN", encodeEnvValue("1"));

  if (auto failed = validateRequiredEnv(cfg.env.Required, env)) return failed;
  if (auto failed = checkForwardedSizes(env)) return failed;
  if (cfg.verbose || cfg.dryRun) printEnvVars(env);
  return std::nullopt;
}

base::maybeError runBeforeCommand(const config& cfg, const std::optional<base::environment>& env) {
  if (cfg.verbose) {
    std::cerr << "[zembo] (cd " << cfg.localDir << " && " << cfg.beforeCmd << ")\n" << std::flush;
  }
  return base::runCommand({.program = "sh",
                           .args = {"-c", cfg.beforeCmd},
                           .dir = cfg.localDir,
                           .env = env,
                           .in = base::stdio::null(),
                           .ownProcessGroup = !base::hasControllingTerminal()});
}

// A login shell may print a banner on standard output before mktemp runs:
// the directory is the last non-empty line when that is an absolute path.
std::string workDirFromOutput(const std::string& output) {
  std::string_view text = output;
  for (;;) {
    size_t cut = text.find_last_of('\n');
    std::string_view line =
        base::trimSpace(cut == std::string_view::npos ? text : text.substr(cut + 1));
    if (!line.empty()) return line.starts_with('/') ? std::string(line) : output;
    if (cut == std::string_view::npos) return output;
    text = text.substr(0, cut);
  }
}

base::result<std::string> makeWorkDir(const target& tgt, runRecord& record) {
  std::string output;
  auto failed =
      tgt.capture({"mktemp", "-d", "/tmp/zembo-XXXXXX"}, &output, record.stderrLineNote());
  if (failed && output.size() >= kHostAnswerMaxBytes) {
    return failed->wrap("failed to create temp dir: ");
  }
  std::string dir(base::trimSpace(output));
  if (failed) {
    if (!dir.empty()) return base::error("failed to create temp dir: " + dir);
    return failed->wrap("failed to create temp dir: ");
  }
  return workDirFromOutput(dir);
}

// The configured work directory, or a fresh one whose removal is registered
// at once (unless the user keeps it).
base::result<std::string> obtainWorkDir(const config& cfg, const target& tgt, runRecord& record,
                                        cleanupStack& cleanups) {
  if (!cfg.remoteDir.empty()) return cfg.remoteDir;
  record.enterStage(runStage::workDir);
  // After a stop nothing new is made; the stop's message replaces this one.
  if (base::childrenEnding()) return base::error("stopped");
  auto made = makeWorkDir(tgt, record);
  if (!made) return made;
  if (!cfg.keep) cleanups.push([&tgt, dir = *made] { tgt.removeTree(dir); });
  return made;
}

base::maybeError sendDirectory(const config& cfg, const target& tgt, runRecord& record,
                               const std::string& workDir) {
  const std::string root = base::cleanPath(cfg.localDir);
  if (cfg.verbose) {
    std::cerr << "[zembo] copying " << root << " -> " << tgt.place(workDir) << "\n" << std::flush;
  }
  base::command extract = tgt.extractInto(workDir);
  stderrSink sink = tgt.errorSink(record.stderrLineNote());
  extract.err = base::stdio::fd(sink.fd());
  auto failed = copyToRemote(std::move(extract), root, {cfg.include, cfg.exclude});
  sink.close();  // the far side's complaints are out before ours
  return failed;
}

// Whether a dry run still executes the command: the project allows it for dry runs.
bool dryRunExecutes(const config& cfg) {
  if (!commandSupportsDryRun(cfg.dryRunCommand, cfg.dryRunAllow, cfg.dryRunRegexAllow)) {
    return false;
  }
  if (cfg.verbose) {
    std::cerr << "[zembo] command matches dry-run pattern, executing with LC_ZEMBO_DRYRUN=1\n"
              << std::flush;
  }
  return true;
}

// Whether the decode helper, run by sudo, ends the command's process group
// after a stop. Over ssh each session is a process group of its own; here the
// command shares ours, and the stop has ended it with our children.
bool endsGroupUnderSudo(const config& cfg) { return cfg.sudo && !isLocalhost(cfg.host); }

hostCommand commandFor(const config& cfg, const std::string& workDir, const helperPaths& paths) {
  return {.command = cfg.command,
          .sudo = cfg.sudo,
          .sudoUser = cfg.sudoUser,
          .sudoFlags = cfg.sudoFlags,
          .workDir = workDir,
          .askpassPath = paths.askpass,
          .decodePath = paths.decode};
}

base::maybeError execute(const config& cfg, const target& tgt, runRecord& record,
                         const hostCommand& hc) {
  if (cfg.sudo) withholdSudoPassword(tgt);
  return executeRemote(tgt, hc, cfg.verbose, record.stderrLineNote());
}

// Registered right before the command starts, so that it runs before the
// removals: a stopped run's command is ended before its directory goes.
void endCommandIfStopped(const target& tgt, bool underSudo, cleanupStack& cleanups) {
  cleanups.push([&tgt, underSudo] {
    if (base::childrenEnding()) tgt.endRemoteCommands(underSudo);
  });
}

// An ssh call ends with 255 when its connection does. Before the host ever
// answered, a run that lasted the connect timeout timed out; after, a shared
// connection that no longer answers was lost. Looked at before the cleanups
// open a connection anew.
base::maybeError explainConnectionEnd(const config& cfg, const target& tgt, runRecord& record,
                                      base::maybeError failed,
                                      std::chrono::steady_clock::time_point started) {
  if (!failed || base::childrenEnding()) return failed;
  const auto& status = failed->childStatus();
  if (!status || !tgt.connectionEnded(*status)) return failed;
  if (!record.hostWasReached()) {
    const auto waited = std::chrono::steady_clock::now() - started;
    const int bound = tgt.connectTimeout();
    if (bound <= 0 || waited < std::chrono::seconds(bound)) return failed;
    return failed->wrap("connection to " + cfg.host + " timed out after " + std::to_string(bound) +
                        " s: ");
  }
  if (!tgt.connectionAlive()) record.noteConnectionLost();
  return failed;
}

// After the command's user got its access: a file made now has no entry for
// that user. The helper removes itself once sudo has read it; where the work
// directory stays, an unread one goes at the end, with the password in it.
base::maybeError installWorkDirAskpass(const config& cfg, const target& tgt,
                                       const std::string& path, cleanupStack& cleanups) {
  if (path.empty()) return std::nullopt;
  if (cfg.keep || !cfg.remoteDir.empty()) cleanups.push([&tgt, path] { tgt.removeFile(path); });
  return copyAskpassHelper(tgt, path);
}

base::maybeError directorySteps(const config& cfg, const target& tgt, runRecord& record,
                                bool askpass, cleanupStack& cleanups) {
  auto workDir = obtainWorkDir(cfg, tgt, record, cleanups);
  if (!workDir) return workDir.err();
  if (!cfg.beforeCmd.empty()) {
    record.enterStage(runStage::before);
    if (auto failed = runBeforeCommand(cfg, tgt.childEnvironment()))
      return failed->wrap("before command failed: ");
  }
  record.enterStage(runStage::transfer);
  if (auto failed = sendDirectory(cfg, tgt, record, *workDir)) return failed;

  const helperPaths paths = workDirHelperPaths(*workDir, askpass);
  const hostCommand hc = commandFor(cfg, *workDir, paths);
  if (cfg.dryRun && !dryRunExecutes(cfg)) {
    printRemoteCommand(tgt, hc);
    return std::nullopt;
  }
  record.enterStage(runStage::helpers);
  if (auto failed =
          copyDecodeHelper(tgt, paths.decode, fileInstall::rewrite, endsGroupUnderSudo(cfg))) {
    return failed;
  }
  if (needsCommandUserAccess(cfg.sudo, cfg.sudoUser)) {
    if (auto failed = grantCommandUserAccess(tgt, *workDir, cfg.sudoUser)) return failed;
  }
  if (auto failed = installWorkDirAskpass(cfg, tgt, paths.askpass, cleanups)) return failed;
  endCommandIfStopped(tgt, cfg.sudo, cleanups);
  record.enterStage(runStage::command);
  return execute(cfg, tgt, record, hc);
}

base::maybeError runDirectoryMode(const config& cfg, const target& tgt, runRecord& record,
                                  bool askpass) {
  cleanupStack cleanups;
  const auto started = std::chrono::steady_clock::now();
  return explainConnectionEnd(cfg, tgt, record, directorySteps(cfg, tgt, record, askpass, cleanups),
                              started);
}

// The helpers go to /tmp under the process id, each removed again on the way
// out, the later first.
// An install that a stop cut short may still finish on the host, its client
// gone; only a stopped run removes the helper without knowing it was installed.
void removeIfStoppedWhileInstalling(const target& tgt, const std::string& path,
                                    cleanupStack& cleanups) {
  if (path.empty()) return;
  cleanups.push([&tgt, path] {
    if (base::childrenEnding()) tgt.removeFile(path);
  });
}

base::maybeError commandFormSteps(const config& cfg, const target& tgt, runRecord& record,
                                  bool askpass, cleanupStack& cleanups) {
  record.enterStage(runStage::helpers);
  const helperPaths paths = tmpHelperPaths(std::to_string(getpid()), askpass);
  removeIfStoppedWhileInstalling(tgt, paths.askpass, cleanups);
  removeIfStoppedWhileInstalling(tgt, paths.decode, cleanups);
  if (!paths.askpass.empty()) {
    if (auto failed = copyAskpassHelper(tgt, paths.askpass)) return failed;
    cleanups.push([&tgt, path = paths.askpass] { tgt.removeFile(path); });
  }
  if (auto failed =
          copyDecodeHelper(tgt, paths.decode, fileInstall::exclusive, endsGroupUnderSudo(cfg))) {
    return failed;
  }
  cleanups.push([&tgt, path = paths.decode] { tgt.removeFile(path); });
  if (needsCommandUserAccess(cfg.sudo, cfg.sudoUser)) {
    if (auto failed = grantCommandUserAccess(tgt, paths.decode, cfg.sudoUser)) return failed;
  }
  endCommandIfStopped(tgt, cfg.sudo, cleanups);
  record.enterStage(runStage::command);
  return execute(cfg, tgt, record, commandFor(cfg, "", paths));
}

base::maybeError runNoDirectoryMode(const config& cfg, const target& tgt, runRecord& record,
                                    bool askpass) {
  if (cfg.dryRun) return dryRunCommandOnly(tgt, commandFor(cfg, "", tmpHelperPaths("$$", askpass)));
  cleanupStack cleanups;
  const auto started = std::chrono::steady_clock::now();
  return explainConnectionEnd(cfg, tgt, record,
                              commandFormSteps(cfg, tgt, record, askpass, cleanups), started);
}

}  // namespace

base::maybeError run(const config& cfg, runRecord& record) {
  record.noteRemote(!reachesHere(sshSettingsOf(cfg)));
  record.enterStage(runStage::environment);
  auto env = base::environment::current();
  if (auto failed = gatherEnvironment(cfg, env)) return failed;
  if (!cfg.beforeCmd.empty() && (cfg.command.empty() || cfg.beforeOnly)) {
    record.enterStage(runStage::before);
    return runBeforeCommand(cfg, env);
  }
  if (oneConnectionServes(cfg, env)) return runOneConnection(cfg, env, record);
  const bool askpass = wantsAskpass(cfg.sudo, env);
  sshSettings ssh = sshSettingsOf(cfg);
  ssh.env = std::move(env);
  auto made = makeTarget(std::move(ssh), !cfg.quantumWarn);
  if (!made) return made.err();
  const target& tgt = **made;
  cleanupStack connection;  // goes last, after the mode's own cleanups
  connection.push([&tgt] { tgt.closeConnection(); });
  if (!cfg.localDir.empty()) return runDirectoryMode(cfg, tgt, record, askpass);
  return runNoDirectoryMode(cfg, tgt, record, askpass);
}

}  // namespace zembo
