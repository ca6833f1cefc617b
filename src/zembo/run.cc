#include "zembo/run.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "base/env_value.h"
#include "base/process.h"
#include "base/shell_quote.h"
#include "base/unicode_space.h"
#include "zembo/cleanup_stack.h"
#include "zembo/dry_run.h"
#include "zembo/env_forward.h"
#include "zembo/helpers.h"
#include "zembo/outcome.h"
#include "zembo/ssh.h"
#include "zembo/stderr_filter.h"
#include "zembo/transfer.h"

extern char** environ;

namespace zembo {

namespace {

bool envIsEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0';
}

void setIfEmpty(const char* name, const std::string& value) {
  if (envIsEmpty(name)) setenv(name, base::encodeEnvValue(value).c_str(), 1);
}

// The kernel's limit for one environment entry, its final NUL included: a
// larger LC_* variable could reach no child at all.
constexpr size_t kMaxEnvEntryBytes = 131072;

base::maybeError checkForwardedSizes() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("LC_") || text.size() < kMaxEnvEntryBytes) continue;
    return base::error("value of " + std::string(text.substr(0, text.find('='))) +
                       " is too large to forward: " + std::to_string(text.size()) +
                       " bytes as an environment entry, at most " +
                       std::to_string(kMaxEnvEntryBytes - 1) + " fit");
  }
  return std::nullopt;
}

base::maybeError prepareEnvironment(const config& cfg) {
  setEnvValues(cfg.env.Value);
  if (auto failed = runEnvCommands(cfg.env.Cmd)) return failed;
  if (auto failed = processZemboEnvVars()) return failed;
  if (auto failed = processCliEnvVars(cfg.cliEnv, cfg.cliEnvCmd)) return failed;

  setIfEmpty("LC_ZEMBO_HOST", cfg.host);
  size_t space = cfg.dryRunCommand.find(' ');
  setIfEmpty("LC_ZEMBO_ARGS",
             space == std::string::npos ? "" : cfg.dryRunCommand.substr(space + 1));
  if (cfg.dryRun) setenv("LC_ZEMBO_DRYRUN", base::encodeEnvValue("1").c_str(), 1);

  if (auto failed = validateRequiredEnv(cfg.env.Required)) return failed;
  if (auto failed = checkForwardedSizes()) return failed;
  if (cfg.verbose || cfg.dryRun) printEnvVars();
  return std::nullopt;
}

base::maybeError runBeforeCommand(const config& cfg) {
  if (cfg.verbose) {
    std::cerr << "[zembo] (cd " << cfg.localDir << " && " << cfg.beforeCmd << ")\n" << std::flush;
  }
  return base::runCommand({.program = "sh",
                           .args = {"-c", cfg.beforeCmd},
                           .dir = cfg.localDir,
                           .in = base::stdio::null()});
}

// A command on the host (or here) whose output nobody reads and whose outcome
// is ignored. On the host its words are quoted where a shell would change them.
void runQuietly(const config& cfg, const std::vector<std::string>& argv) {
  base::command cmd;
  if (base::isLocalhost(cfg.host)) {
    cmd.program = argv.front();
    cmd.args.assign(argv.begin() + 1, argv.end());
  } else {
    cmd.program = "ssh";
    cmd.args = sshBaseArgs(cfg);
    cmd.args.push_back(cfg.host);
    for (const auto& word : argv) cmd.args.push_back(base::quoteIfNeeded(word));
  }
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::null();
  cmd.err = base::stdio::null();
  base::runCommand(cmd);
}

base::result<std::string> makeWorkDir(const config& cfg) {
  base::command cmd;
  stderrSink sink;
  if (base::isLocalhost(cfg.host)) {
    cmd = {.program = "mktemp", .args = {"-d", "/tmp/zembo-XXXXXX"}, .err = base::stdio::null()};
  } else {
    cmd.program = "ssh";
    cmd.args = sshBaseArgs(cfg);
    cmd.args.insert(cmd.args.end(), {cfg.host, "mktemp", "-d", "/tmp/zembo-XXXXXX"});
    sink = stderrWriter(cfg);
    cmd.err = base::stdio::fd(sink.fd());
  }
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::capture();
  std::string output;
  auto failed = base::runCommand(cmd, &output);
  sink.close();
  std::string dir(base::trimSpace(output));
  if (failed) {
    if (!dir.empty()) return base::error("failed to create temp dir: " + dir);
    return failed->wrap("failed to create temp dir: ");
  }
  return dir;
}

base::maybeError runDirectoryMode(const config& cfg) {
  cleanupStack cleanups;
  std::string workDir = cfg.remoteDir;
  const bool createdTempDir = workDir.empty();
  if (createdTempDir) {
    enterStage(runStage::workDir);
    auto made = makeWorkDir(cfg);
    if (!made) return made.err();
    workDir = *made;
  }
  cleanups.push([&cfg, createdTempDir, workDir] {
    if (!createdTempDir || cfg.keep) return;
    runQuietly(cfg, {"rm", "-rf", workDir});
  });

  if (!cfg.beforeCmd.empty()) {
    enterStage(runStage::before);
    if (auto failed = runBeforeCommand(cfg)) return failed->wrap("before command failed: ");
  }
  enterStage(runStage::transfer);
  if (auto failed = copyToRemote(cfg, workDir)) return failed;

  if (cfg.dryRun) {
    if (!commandSupportsDryRun(cfg.dryRunCommand, cfg.dryRunAllow, cfg.dryRunRegexAllow)) {
      printRemoteCommand(cfg, workDir);
      return std::nullopt;
    }
    if (cfg.verbose) {
      std::cerr << "[zembo] command matches dry-run pattern, executing with LC_ZEMBO_DRYRUN=1\n"
                << std::flush;
    }
  }

  enterStage(runStage::helpers);
  std::string askpassPath;
  if (wantsAskpass(cfg)) {
    askpassPath = workDir + "/.zembo-askpass";
    if (auto failed = copyAskpassHelper(cfg, askpassPath, helperInstall::rewrite)) return failed;
  }
  std::string decodePath = workDir + "/.zembo-decode-env";
  if (auto failed = copyDecodeHelper(cfg, decodePath, helperInstall::rewrite)) return failed;
  enterStage(runStage::command);
  return executeRemote(cfg, workDir, askpassPath, decodePath);
}

// Registers the removal of a /tmp helper, fully composed now.
void pushHelperRemoval(cleanupStack& cleanups, const config& cfg, const std::string& path) {
  if (base::isLocalhost(cfg.host)) {
    cleanups.push([path] { ::unlink(path.c_str()); });
  } else {
    cleanups.push([&cfg, path] { runQuietly(cfg, {"rm", "-f", path}); });
  }
}

base::maybeError runNoDirectoryMode(const config& cfg) {
  if (cfg.dryRun) return dryRunCommandOnly(cfg);
  cleanupStack cleanups;
  enterStage(runStage::helpers);
  const std::string pid = std::to_string(getpid());
  std::string askpassPath;
  if (wantsAskpass(cfg)) {
    askpassPath = "/tmp/.zembo-askpass-" + pid;
    if (auto failed = copyAskpassHelper(cfg, askpassPath, helperInstall::exclusive)) return failed;
    pushHelperRemoval(cleanups, cfg, askpassPath);
  }
  std::string decodePath = "/tmp/.zembo-decode-env-" + pid;
  if (auto failed = copyDecodeHelper(cfg, decodePath, helperInstall::exclusive)) return failed;
  pushHelperRemoval(cleanups, cfg, decodePath);
  enterStage(runStage::command);
  return executeRemote(cfg, "", askpassPath, decodePath);
}

}  // namespace

base::maybeError run(const config& cfg) {
  enterStage(runStage::environment);
  if (auto failed = prepareEnvironment(cfg)) return failed;
  if (!cfg.beforeCmd.empty() && (cfg.command.empty() || cfg.beforeOnly)) {
    enterStage(runStage::before);
    return runBeforeCommand(cfg);
  }
  cleanupStack connection;  // goes last, after the mode's own cleanups
  if (!base::isLocalhost(cfg.host)) {
    if (auto failed = openControlDirectory()) return failed;
    connection.push([&cfg] {
      closeSharedConnection(cfg);
      removeControlDirectory();
    });
  }
  if (!cfg.localDir.empty()) return runDirectoryMode(cfg);
  return runNoDirectoryMode(cfg);
}

}  // namespace zembo
