#include "zembo/ssh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/env_value.h"
#include "base/join.h"
#include "base/shell_quote.h"
#include "zembo/control_master.h"
#include "zembo/stderr_filter.h"

namespace zembo {

namespace {

// Set once per process by openControlDirectory.
std::string controlDirectory;

}  // namespace

base::maybeError openControlDirectory() {
  std::string path = "/tmp/.zembo-ctl-" + std::to_string(getpid()) + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    return base::error(std::strerror(errno)).wrap("cannot create control directory: ");
  }
  controlDirectory = path;
  return std::nullopt;
}

void removeControlDirectory() {
  if (controlDirectory.empty()) return;
  // A master that could not be asked to end leaves its socket behind; it
  // ends by itself once idle, reachable by nobody.
  ::unlink(controlSocketPath().c_str());
  ::rmdir(controlDirectory.c_str());
  controlDirectory.clear();
}

std::string controlSocketPath() { return controlDirectory + "/s"; }

std::vector<std::string> sshBaseArgs(const config& cfg) {
  std::vector<std::string> args = {"-o", "BatchMode=yes"};
  if (cfg.acceptNewSSHKeys) args.insert(args.end(), {"-o", "StrictHostKeyChecking=accept-new"});
  args.insert(args.end(), {"-o", "ControlMaster=auto", "-o", "ControlPath=" + controlSocketPath(),
                           "-o", "ControlPersist=60"});
  if (!cfg.sshPort.empty()) args.insert(args.end(), {"-p", cfg.sshPort});
  if (!cfg.sshKeyFile.empty()) args.insert(args.end(), {"-i", cfg.sshKeyFile});
  args.insert(args.end(), {"-o", "SendEnv=LC_*"});
  return args;
}

namespace {

enum class cmdStrForm {
  asShown,    // paths quoted where a shell would change them
  execLast,   // the same, the final command replacing the shell, so that a
              // command ended by a signal is seen as such by whoever waits for `sh`
  pathsBare,  // paths exactly as given
};

std::string composeCmdStr(const config& cfg, const std::string& remoteDir,
                          const std::string& askpassPath, const std::string& decodePath,
                          cmdStrForm form) {
  const auto path = [form](const std::string& p) {
    return form == cmdStrForm::pathsBare ? p : base::quoteIfNeeded(p);
  };
  std::string s = remoteDir.empty() ? "" : "cd " + path(remoteDir) + " && ";
  const bool askpass = cfg.sudo && !askpassPath.empty();
  if (askpass) s += "SUDO_ASKPASS=" + path(askpassPath) + " ";
  if (form == cmdStrForm::execLast) s += "exec ";
  if (cfg.sudo) s += askpass ? "sudo -E -A " : "sudo -E ";
  return s + path(decodePath) + " " + base::shellSingleQuote(cfg.command);
}

}  // namespace

std::string buildCmdStr(const config& cfg, const std::string& remoteDir,
                        const std::string& askpassPath, const std::string& decodePath) {
  return composeCmdStr(cfg, remoteDir, askpassPath, decodePath, cmdStrForm::asShown);
}

std::string buildPlaceholderCmdStr(const config& cfg, const std::string& askpassPath,
                                   const std::string& decodePath) {
  return composeCmdStr(cfg, "", askpassPath, decodePath, cmdStrForm::pathsBare);
}

void closeSharedConnection(const config& cfg) {
  struct stat st;
  if (::lstat(controlSocketPath().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (terminateControlMaster(controlSocketPath())) return;
  base::command cmd{.program = "ssh",
                    .args = sshBaseArgs(cfg),
                    .in = base::stdio::null(),
                    .out = base::stdio::null(),
                    .err = base::stdio::null()};
  cmd.args.insert(cmd.args.end(), {"-O", "exit", cfg.host});
  base::runCommand(cmd);
}

base::command sshCommand(const config& cfg, const std::string& remoteCommand) {
  base::command cmd;
  cmd.program = "ssh";
  cmd.args = sshBaseArgs(cfg);
  cmd.args.push_back(cfg.host);
  cmd.args.push_back(remoteCommand);
  return cmd;
}

base::maybeError executeRemote(const config& cfg, const std::string& remoteDir,
                               const std::string& askpassPath, const std::string& decodePath) {
  std::string cmdStr = buildCmdStr(cfg, remoteDir, askpassPath, decodePath);
  if (base::isLocalhost(cfg.host)) {
    if (cfg.verbose) std::cerr << "[zembo] sh -c " << base::goQuote(cmdStr) << "\n" << std::flush;
    // The local sh does not replace itself with the last command; exec does.
    std::string run = composeCmdStr(cfg, remoteDir, askpassPath, decodePath, cmdStrForm::execLast);
    return base::runCommand({.program = "sh", .args = {"-c", run}});
  }

  base::command cmd = sshCommand(cfg, cmdStr);
  if (cfg.sudo && askpassPath.empty()) cmd.args.insert(cmd.args.begin(), "-t");
  if (cfg.verbose) std::cerr << "[zembo] ssh " << base::joinWords(cmd.args) << "\n" << std::flush;

  stderrSink sink = stderrWriter(cfg);
  cmd.err = base::stdio::fd(sink.fd());
  auto c = base::child::start(cmd);
  if (!c) return c.err();
  auto status = c->wait();
  sink.close();
  if (!status) return status.err();
  if (!status->success()) return base::error::childFailed(*status);
  return std::nullopt;
}

}  // namespace zembo
