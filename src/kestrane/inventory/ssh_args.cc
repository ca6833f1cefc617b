#include "kestrane/inventory/ssh_args.h"

#include <optional>

#include "base/shell_quote.h"
#include "kestrane/inventory/shell_words.h"
#include "kestrane/inventory/ssh_option_check.h"
#include "kestrane/inventory/ssh_option_list.h"

namespace kestrane {

namespace {

constexpr const char* kVariables[] = {"ansible_ssh_args", "ansible_ssh_common_args",
                                      "ansible_ssh_extra_args"};

// The value of a one-letter option: the rest of the word, else the next word.
base::result<std::string> valueOf(const std::vector<std::string>& words, size_t& i) {
  const std::string& word = words[i];
  if (word.size() > 2) return word.substr(2);
  if (i + 1 == words.size()) return base::error(base::goQuote(word) + " needs a value");
  return words[++i];
}

// The flags that stand for a listed option, as that option.
std::optional<std::string> flagOption(const std::string& word) {
  if (word == "-C") return "Compression=yes";
  if (word == "-4") return "AddressFamily=inet";
  if (word == "-6") return "AddressFamily=inet6";
  return std::nullopt;
}

// A file name that ssh reads as a file, whatever it holds: no option, no
// control character. ssh itself takes "none" for no file at all.
base::maybeError takeConfigFile(const std::string& value, sshArgs& out) {
  bool plain = !value.empty() && value[0] != '-';
  for (char c : value) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  if (!plain) return base::error("-F " + base::goQuote(value) + " is not a plain file name");
  out.configFile = value;
  return std::nullopt;
}

// The value of -o, -J, -p or -l (letter) into out.
base::maybeError takeValue(char letter, const std::string& value, bool trustCommands,
                           sshArgs& out) {
  if (letter == 'o' || letter == 'J') {
    auto option = checkSshOption(letter == 'J' ? "ProxyJump=" + value : value, trustCommands);
    if (!option) return option.err();
    out.options.push_back(*option);
    return std::nullopt;
  }
  const sshValue kind = letter == 'p' ? sshValue::port : sshValue::userName;
  if (auto problem = sshValueProblem(kind, value)) {
    return base::error(std::string("-") + letter + " " + base::goQuote(value) + " " + *problem);
  }
  (letter == 'p' ? out.port : out.user) = value;
  return std::nullopt;
}

base::maybeError take(const std::vector<std::string>& words, size_t& i, bool trustCommands,
                      configFileUse file, sshArgs& out) {
  const std::string& word = words[i];
  if (auto option = flagOption(word)) {
    out.options.push_back(*option);
    return std::nullopt;
  }
  const std::string letter = word.substr(0, 2);
  const bool configFile = letter == "-F" && file == configFileUse::allowed;
  if (letter != "-o" && letter != "-J" && letter != "-p" && letter != "-l" && !configFile) {
    return base::error(base::goQuote(word) +
                       " is not supported (only -o, -J, -p, -l, -C, -4 and -6)");
  }
  auto value = valueOf(words, i);
  if (!value) return value.err();
  if (configFile) return takeConfigFile(*value, out);
  return takeValue(letter[1], *value, trustCommands, out);
}

}  // namespace

base::result<sshArgs> translateSshArgs(const std::vector<std::string>& words, bool trustCommands,
                                       configFileUse file) {
  sshArgs out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (auto failed = take(words, i, trustCommands, file, out)) return *failed;
  }
  return out;
}

base::result<sshArgs> sshArgsFromWords(std::string_view source,
                                       const std::vector<std::string>& words, bool trustCommands,
                                       configFileUse file) {
  auto translated = translateSshArgs(words, trustCommands, file);
  if (!translated) return translated.err().wrap(std::string(source) + ": ");
  return translated;
}

base::result<sshArgs> sshArgsFromText(std::string_view source, std::string_view text,
                                      bool trustCommands, configFileUse file) {
  auto words = splitShellWords(text);
  if (!words) return words.err().wrap(std::string(source) + ": cannot split: ");
  return sshArgsFromWords(source, *words, trustCommands, file);
}

void appendSshArgs(sshArgs& all, const sshArgs& more) {
  all.options.insert(all.options.end(), more.options.begin(), more.options.end());
  // As ssh keeps the first port and user it is given, so do we.
  if (all.port.empty()) all.port = more.port;
  if (all.user.empty()) all.user = more.user;
  if (!more.configFile.empty()) all.configFile = more.configFile;
}

base::result<sshArgs> sshArgsOf(const hostVars& vars, bool trustCommands,
                                const std::map<std::string, std::string>& fromConfig) {
  sshArgs all;
  for (const char* variable : kVariables) {
    auto it = vars.find(variable);
    if (it == vars.end() || it->second.isNull()) continue;
    const std::string* text = it->second.asString();
    if (!text) return base::error(std::string(variable) + ": not a text");
    const bool operators = trustCommands || fromConfig.count(variable) > 0;
    auto translated = sshArgsFromText(variable, *text, trustCommands,
                                      operators ? configFileUse::allowed : configFileUse::refused);
    if (!translated) return translated.err();
    appendSshArgs(all, *translated);
  }
  return all;
}

}  // namespace kestrane
