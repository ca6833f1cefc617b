#include "kestrane/inventory/ssh_args.h"

#include <algorithm>
#include <cctype>

#include "base/shell_quote.h"
#include "kestrane/inventory/shell_words.h"

namespace kestrane {

namespace {

constexpr const char* kVariables[] = {"ansible_ssh_args", "ansible_ssh_common_args",
                                      "ansible_ssh_extra_args"};

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Keys whose value ssh runs (or loads) on this machine.
bool runsLocalCode(const std::string& key) {
  const std::string k = lowerCase(key);
  for (const char* name :
       {"proxycommand", "localcommand", "permitlocalcommand", "knownhostscommand", "match",
        "include", "pkcs11provider", "securitykeyprovider"}) {
    if (k == name) return true;
  }
  return false;
}

// A jump host list goes into the command line of the ssh that ssh starts for
// it: only the characters of [user@]host[:port] lists, and no option.
bool plainJumpHosts(const std::string& hosts) {
  if (hosts.empty() || hosts[0] == '-') return false;
  return std::all_of(hosts.begin(), hosts.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("@%+:,./_-[]").find(c) != std::string_view::npos;
  });
}

bool isPort(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "K=V", "K V" or "K = V" as ssh reads an -o value, as KEY=VALUE.
base::result<std::string> sshOption(const std::string& text, bool trustCommands) {
  size_t keyEnd = text.find_first_of(" \t=");
  std::string key = text.substr(0, keyEnd);
  if (key.empty()) return base::error("-o " + base::goQuote(text) + " names no option");
  std::string value;
  if (keyEnd != std::string::npos) {
    size_t at = text.find_first_not_of(" \t", keyEnd);
    if (at != std::string::npos && text[at] == '=') at = text.find_first_not_of(" \t", at + 1);
    if (at != std::string::npos) value = text.substr(at);
  }
  if (runsLocalCode(key) && !trustCommands) {
    return base::error(key +
                       " runs a command on this machine (allowed only with "
                       "--trust-inventory-commands)");
  }
  if (lowerCase(key) == "proxyjump" && !plainJumpHosts(value)) {
    return base::error("ProxyJump " + base::goQuote(value) + " is not a list of hosts");
  }
  return key + "=" + value;
}

// The value of a one-letter option: the rest of the word, else the next word.
base::result<std::string> valueOf(const std::vector<std::string>& words, size_t& i) {
  const std::string& word = words[i];
  if (word.size() > 2) return word.substr(2);
  if (i + 1 == words.size()) return base::error(base::goQuote(word) + " needs a value");
  return words[++i];
}

base::maybeError take(const std::vector<std::string>& words, size_t& i, bool trustCommands,
                      sshArgs& out) {
  const std::string& word = words[i];
  const std::string letter = word.substr(0, 2);
  if (letter != "-o" && letter != "-J" && letter != "-p" && letter != "-l") {
    return base::error(base::goQuote(word) + " is not supported (only -o, -J, -p and -l)");
  }
  auto value = valueOf(words, i);
  if (!value) return value.err();
  if (letter == "-o") {
    auto option = sshOption(*value, trustCommands);
    if (!option) return option.err();
    out.options.push_back(*option);
  } else if (letter == "-J") {
    auto option = sshOption("ProxyJump=" + *value, trustCommands);
    if (!option) return option.err();
    out.options.push_back(*option);
  } else if (letter == "-p") {
    if (!isPort(*value)) return base::error("-p " + base::goQuote(*value) + " is not a port");
    out.port = *value;
  } else {
    out.user = *value;
  }
  return std::nullopt;
}

}  // namespace

base::result<sshArgs> translateSshArgs(const std::vector<std::string>& words, bool trustCommands) {
  sshArgs out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (auto failed = take(words, i, trustCommands, out)) return *failed;
  }
  return out;
}

base::result<sshArgs> sshArgsOf(const hostVars& vars, bool trustCommands) {
  sshArgs all;
  for (const char* variable : kVariables) {
    auto it = vars.find(variable);
    if (it == vars.end() || it->second.isNull()) continue;
    const std::string* text = it->second.asString();
    if (!text) return base::error(std::string(variable) + ": not a text");
    auto words = splitShellWords(*text);
    if (!words) return words.err().wrap(std::string(variable) + ": cannot split: ");
    auto translated = translateSshArgs(*words, trustCommands);
    if (!translated) return translated.err().wrap(std::string(variable) + ": ");
    all.options.insert(all.options.end(), translated->options.begin(), translated->options.end());
    // As ssh keeps the first port and user it is given, so do we.
    if (all.port.empty()) all.port = translated->port;
    if (all.user.empty()) all.user = translated->user;
  }
  return all;
}

}  // namespace kestrane
