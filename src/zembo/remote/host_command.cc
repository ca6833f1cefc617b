#include "zembo/remote/host_command.h"

#include "base/shell_quote.h"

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

}  // namespace

std::string buildCmdStr(const hostCommand& hc) { return composeCmdStr(hc, cmdStrForm::asShown); }

std::string buildPlaceholderCmdStr(const hostCommand& hc) {
  return composeCmdStr(hc, cmdStrForm::pathsBare);
}

bool needsTerminal(const hostCommand& hc) { return hc.sudo && hc.askpassPath.empty(); }

base::maybeError executeRemote(const target& tgt, const hostCommand& hc, bool verbose,
                               const stderrLineNote& noteLine) {
  const commandLine line{.shown = buildCmdStr(hc),
                         .execLast = composeCmdStr(hc, cmdStrForm::execLast),
                         .terminal = needsTerminal(hc)};
  return tgt.runCommandLine(line, verbose, noteLine);
}

}  // namespace zembo
