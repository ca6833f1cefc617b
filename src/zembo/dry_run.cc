// The dry-run allow test and the plan printers. Patterns are compiled anew on
// every call, so a broken one is reported each time it is looked at.
#include "zembo/dry_run.h"

#include <re2/re2.h>

#include <iostream>

#include "base/shell_quote.h"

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

// The plan line after the heading: the local shell or the ssh call, shown
// with the options a reader needs to repeat it by hand.
std::string planLine(const target& tgt, const hostCommand& hc, const std::string& cmdStr) {
  return "  " + tgt.shownCommand(cmdStr, needsTerminal(hc)) + "\n";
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

void printRemoteCommand(const target& tgt, const hostCommand& hc) {
  std::cout << "\nWould execute:\n" << planLine(tgt, hc, buildCmdStr(hc)) << std::flush;
}

base::maybeError dryRunCommandOnly(const target& tgt, const hostCommand& hc) {
  std::cout << "Would execute:\n" << planLine(tgt, hc, buildPlaceholderCmdStr(hc)) << std::flush;
  return std::nullopt;
}

}  // namespace zembo
