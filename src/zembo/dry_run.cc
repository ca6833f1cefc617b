// The dry-run allow test and the plan printers. Patterns are compiled anew on
// every call, so a broken one is reported each time it is looked at.
#include "zembo/dry_run.h"

#include <re2/re2.h>

#include <cstdlib>
#include <iostream>

#include "base/env_value.h"
#include "base/shell_quote.h"
#include "zembo/ssh.h"

namespace zembo {

namespace {

// The reason a pattern was refused, in the words of the regexp package
// users of the allow lists know: "error parsing regexp: <what>: `<where>`".
std::string compileError(const RE2& re) {
  std::string what;
  switch (re.error_code()) {
    case RE2::ErrorBadEscape:
      what = "invalid escape sequence";
      break;
    case RE2::ErrorBadCharClass:
      what = "invalid character class";
      break;
    case RE2::ErrorBadCharRange:
      what = "invalid character class range";
      break;
    case RE2::ErrorMissingBracket:
      what = "missing closing ]";
      break;
    case RE2::ErrorMissingParen:
      what = "missing closing )";
      break;
    case RE2::ErrorUnexpectedParen:
      what = "unexpected )";
      break;
    case RE2::ErrorTrailingBackslash:
      what = "trailing backslash at end of expression";
      break;
    case RE2::ErrorRepeatArgument:
      what = "missing argument to repetition operator";
      break;
    case RE2::ErrorRepeatSize:
      what = "invalid repeat count";
      break;
    case RE2::ErrorRepeatOp:
      what = "invalid nested repetition operator";
      break;
    case RE2::ErrorBadPerlOp:
      what = "invalid or unsupported Perl syntax";
      break;
    case RE2::ErrorBadUTF8:
      what = "invalid UTF-8";
      break;
    case RE2::ErrorBadNamedCapture:
      what = "invalid named capture";
      break;
    case RE2::ErrorPatternTooLarge:
      what = "expression too large";
      break;
    default:
      return re.error();
  }
  return "error parsing regexp: " + what + ": `" + re.error_arg() + "`";
}

bool wantsAskpass(const config& cfg) {
  const char* pass = std::getenv("LC_SUDO_PASS");
  return cfg.sudo && pass != nullptr && *pass != '\0';
}

// The plan line after the heading: the local shell or the ssh call, shown
// with the options a reader needs to repeat it by hand.
std::string planLine(const config& cfg, const std::string& cmdStr, const std::string& askpass) {
  if (base::isLocalhost(cfg.host)) return "  sh -c " + base::goQuote(cmdStr) + "\n";
  std::string line = "  ssh -o SendEnv=LC_*";
  if (!cfg.sshPort.empty()) line += " -p " + cfg.sshPort;
  if (!cfg.sshKeyFile.empty()) line += " -i " + cfg.sshKeyFile;
  if (cfg.sudo && askpass.empty()) line += " -t";
  return line + " " + cfg.host + " " + cmdStr + "\n";
}

// buildCmdStr quotes paths a shell would change, and "$$" is such a path; the
// plan shows the placeholders bare, so they are built from shell-safe
// stand-ins and put in afterwards, outside the quoted command.
std::string commandWithPlaceholders(const config& cfg, bool askpass) {
  const std::string askpassStandIn = "/tmp/.zembo-askpass-0",
                    decodeStandIn = "/tmp/.zembo-decode-env-0";
  std::string cmdStr = buildCmdStr(cfg, "", askpass ? askpassStandIn : "", decodeStandIn);
  size_t quoted = base::shellSingleQuote(cfg.command).size();
  std::string head = cmdStr.substr(0, cmdStr.size() - quoted);
  for (const auto& standIn : {askpassStandIn, decodeStandIn}) {
    size_t at = head.find(standIn);
    if (at != std::string::npos) head.replace(at + standIn.size() - 1, 1, "$$");
  }
  return head + cmdStr.substr(cmdStr.size() - quoted);
}

}  // namespace

bool commandSupportsDryRun(const std::string& command, const std::vector<std::string>& exactMatches,
                           const std::vector<std::string>& regexPatterns) {
  for (const auto& exact : exactMatches) {
    if (command == exact) return true;
  }
  for (const auto& pattern : regexPatterns) {
    RE2 re(pattern, RE2::Quiet);
    if (!re.ok()) {
      std::cerr << "zembo: warning: invalid dry-run-regex-allow pattern " << base::goQuote(pattern)
                << ": " << compileError(re) << "\n"
                << std::flush;
      continue;
    }
    if (RE2::PartialMatch(command, re)) return true;
  }
  return false;
}

void printRemoteCommand(const config& cfg, const std::string& remoteDir) {
  std::string askpass = wantsAskpass(cfg) ? remoteDir + "/.zembo-askpass" : "";
  std::string cmdStr = buildCmdStr(cfg, remoteDir, askpass, remoteDir + "/.zembo-decode-env");
  std::cout << "\nWould execute:\n" << planLine(cfg, cmdStr, askpass) << std::flush;
}

base::maybeError dryRunCommandOnly(const config& cfg) {
  const bool askpass = wantsAskpass(cfg);
  std::string cmdStr = commandWithPlaceholders(cfg, askpass);
  std::cout << "Would execute:\n"
            << planLine(cfg, cmdStr, askpass ? "/tmp/.zembo-askpass-$$" : "") << std::flush;
  return std::nullopt;
}

}  // namespace zembo
