#include "zembo/ssh.h"

#include <iostream>

#include "base/join.h"
#include "base/shell_quote.h"
#include "zembo/stderr_filter.h"

namespace zembo {

namespace {

enum class cmdStrForm {
  asShown,    // paths quoted where a shell would change them
  execLast,   // the same, the final command replacing the shell, so that a
              // command ended by a signal is seen as such by whoever waits for `sh`
  pathsBare,  // paths exactly as given
};

// The become flags and user of sudo, each quoted for the remote shell and
// followed by a blank.
std::string sudoWords(const hostCommand& hc) {
  std::string s;
  for (const auto& flag : hc.sudoFlags) s += base::quoteIfNeeded(flag) + " ";
  if (!hc.sudoUser.empty()) s += "-u " + base::quoteIfNeeded(hc.sudoUser) + " ";
  return s;
}

std::string composeCmdStr(const hostCommand& hc, cmdStrForm form) {
  const auto path = [form](const std::string& p) {
    return form == cmdStrForm::pathsBare ? p : base::quoteIfNeeded(p);
  };
  std::string s = hc.workDir.empty() ? "" : "cd " + path(hc.workDir) + " && ";
  const bool askpass = hc.sudo && !hc.askpassPath.empty();
  if (askpass) s += "SUDO_ASKPASS=" + path(hc.askpassPath) + " ";
  if (form == cmdStrForm::execLast) s += "exec ";
  if (hc.sudo) s += askpass ? "sudo -E -A " : "sudo -E ";
  if (hc.sudo) s += sudoWords(hc);
  return s + path(hc.decodePath) + " " + base::shellSingleQuote(hc.command);
}

// Here the command has our streams and no filter; the local sh does not
// replace itself with the last command, so the string it runs says exec.
base::maybeError executeHere(const target& tgt, const hostCommand& hc, bool verbose) {
  if (verbose) {
    std::cerr << "[zembo] " << tgt.shownCommand(buildCmdStr(hc), false) << "\n" << std::flush;
  }
  return base::runCommand(tgt.runShell(composeCmdStr(hc, cmdStrForm::execLast)));
}

}  // namespace

std::string buildCmdStr(const hostCommand& hc) { return composeCmdStr(hc, cmdStrForm::asShown); }

std::string buildPlaceholderCmdStr(const hostCommand& hc) {
  return composeCmdStr(hc, cmdStrForm::pathsBare);
}

bool needsTerminal(const hostCommand& hc) { return hc.sudo && hc.askpassPath.empty(); }

base::maybeError executeRemote(const target& tgt, const hostCommand& hc, bool verbose,
                               bool filterWarnings) {
  if (tgt.isLocal()) return executeHere(tgt, hc, verbose);
  const std::string cmdStr = buildCmdStr(hc);
  base::command cmd = needsTerminal(hc) ? tgt.runShellOnTerminal(cmdStr) : tgt.runShell(cmdStr);
  if (verbose) std::cerr << "[zembo] ssh " << base::joinWords(cmd.args) << "\n" << std::flush;

  stderrSink sink = stderrWriter(filterWarnings);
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
