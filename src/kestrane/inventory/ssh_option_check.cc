#include "kestrane/inventory/ssh_option_check.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "base/shell_quote.h"
#include "kestrane/inventory/ssh_option_list.h"

namespace kestrane {

namespace {

constexpr std::string_view kWhite = " \t\r\n";
constexpr std::string_view kQuotes = "\"'";
constexpr const char* kTrustOption = "--trust-inventory-commands";

// One token as ssh's configuration reader takes it from text at `at`: ended
// by white space, a quote or "=", a quoted part joined to it without its
// quotes; `at` moves past the token, the white space and one "=" after it.
std::string sshToken(std::string_view text, size_t& at) {
  const size_t end = text.find_first_of(" \t\r\n\"=", at);
  std::string token(text.substr(at, end == std::string_view::npos ? end : end - at));
  if (end == std::string_view::npos) {
    at = text.size();
    return token;
  }
  if (text[end] == '"') {
    const size_t close = text.find('"', end + 1);
    if (close == std::string_view::npos) {
      at = text.size();
      return "";  // ssh reads no option from an unclosed quote
    }
    token += text.substr(end + 1, close - end - 1);
    at = std::min(text.size(), text.find_first_not_of(kWhite, close + 1));
    return token;
  }
  at = std::min(text.size(), text.find_first_not_of(kWhite, end + 1));
  if (text[end] != '=' && at < text.size() && text[at] == '=') {
    at = std::min(text.size(), text.find_first_not_of(kWhite, at + 1));
  }
  return token;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Keys whose value ssh runs (or loads) on this machine.
bool runsLocalCode(std::string_view key) {
  const std::string k = lowerCase(key);
  for (const char* name :
       {"proxycommand", "localcommand", "permitlocalcommand", "knownhostscommand", "remotecommand",
        "match", "include", "pkcs11provider", "securitykeyprovider"}) {
    if (k == name) return true;
  }
  return false;
}

// What makes ssh read the text otherwise than it stands.
std::optional<std::string> spellingProblem(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return "a control character";
  }
  if (text.find_first_of(kQuotes) != std::string_view::npos) return "a quote";
  if (text.find('\\') != std::string_view::npos) return "a backslash";
  if (!text.empty() && text[0] == ' ') return "a blank before the name";
  return std::nullopt;
}

bool isOptionName(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
}

base::error refusedSpelling(std::string_view text, const std::string& problem) {
  const std::string keyword = sshKeyword(text);
  const std::string in = keyword.empty() ? "" : " in ssh option " + base::escapeControls(keyword);
  return base::error("-o " + base::goQuote(text) + ": " + problem + in + " (refused even with " +
                     kTrustOption + ")");
}

// The name and value of an option as ssh reads them, or why ssh would read
// them otherwise than they stand.
base::result<std::pair<std::string, std::string>> readOption(std::string_view text) {
  if (auto problem = spellingProblem(text)) return refusedSpelling(text, *problem);
  // Without quotes and control characters, ssh reads the name up to a blank
  // or "=", and the value after the blanks and the one "=" that follow.
  const std::string key(text.substr(0, text.find_first_of(" =")));
  const std::string quoted = "-o " + base::goQuote(text);
  if (key.empty()) return base::error(quoted + " names no option");
  if (!isOptionName(key)) {
    return base::error(quoted + ": " + base::goQuote(key) + " is not an ssh option name");
  }
  size_t at = 0;
  sshToken(text, at);
  std::string value(text.substr(at));
  if (value.starts_with('=')) return refusedSpelling(text, "a second \"=\"");
  return std::pair{key, std::move(value)};
}

base::error offList(const std::string& key) {
  const std::string what = runsLocalCode(key)
                               ? " runs a command on this machine"
                               : " is not among the ssh options an inventory may set";
  return base::error(key + what + " (allowed only with " + kTrustOption + ")");
}

}  // namespace

std::string sshKeyword(std::string_view text) {
  size_t at = 0;
  std::string keyword = sshToken(text, at);
  if (keyword.empty() && at < text.size()) keyword = sshToken(text, at);
  return keyword;
}

base::result<std::string> checkSshOption(std::string_view text, bool trustCommands) {
  auto option = readOption(text);
  if (!option) return option.err();
  const auto& [key, value] = *option;
  if (const listedSshOption* listed = findListedSshOption(key)) {
    if (auto problem = sshValueProblem(listed->value, value)) {
      return base::error(key + " " + base::goQuote(value) + " " + *problem);
    }
  } else if (!trustCommands) {
    return offList(key);
  }
  return key + "=" + value;
}

}  // namespace kestrane
