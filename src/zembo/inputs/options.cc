/*
 * Parses the command line from one table, in which each row ties an option's names to a member of
 * `options`. The parser walks the words from the left, finds the row for each option and hands its
 * value to setValue, which stores it according to the member's type. The usage text, the list of
 * long names and the two recognisers at the end read the same table, so a new row reaches them
 * all. Help is the exception: it has no row and is matched by hand where it is needed.
 */
#include "zembo/inputs/options.h"

#include <optional>
#include <string_view>
#include <variant>

#include "base/shell_quote.h"
#include "zembo/inputs/time_limits.h"

namespace zembo {

namespace {

using target =
    std::variant<bool options::*, std::string options::*, std::vector<std::string> options::*>;

struct optionSpec {
  std::string_view longName;
  char shortName;  // 0 when there is none
  // The member's type decides whether the option needs an argument, how a value is stored and
  // which type word is listed. isBoolean and usageText test the variant's index, so the order of
  // alternatives in `target` matters: 0 is bool, 1 text, 2 a list.
  target field;
  std::string_view help;
  std::string_view typeWord = {};  // shown in the listing instead of "string"
  // Refuses a value with the reason, or accepts it with nullopt.
  std::optional<std::string> (*check)(const std::string& value) = nullptr;
};

// Parses only to learn whether the value is acceptable; the number is dropped and the option keeps
// the text as written. checkDuration works the same way.
std::optional<std::string> checkConnectTimeout(const std::string& value) {
  auto parsed = parseConnectTimeout(value);
  if (parsed) return std::nullopt;
  return parsed.err().message();
}

std::optional<std::string> checkDuration(const std::string& value) {
  auto parsed = parseDuration(value);
  if (parsed) return std::nullopt;
  return parsed.err().message();
}

// A file name that ssh cannot read as an option of its own.
std::optional<std::string> checkSshConfigFile(const std::string& value) {
  if (value.empty()) return "an empty file name";
  if (value.starts_with('-')) return "a file name may not begin with \"-\"";
  return std::nullopt;
}

// In byte order of the long names, as the listing shows them.
const optionSpec kOptions[] = {
    {"before", 'b', &options::before, "Run local command before rsync"},
    {"before-only", 0, &options::beforeOnly, "Run before command only, skip remote execution"},
    {"connect-timeout", 0, &options::connectTimeout,
     "Seconds to wait for a host to answer; 0 for no limit (default 10)", "int",
     checkConnectTimeout},
    {"dir", 'd', &options::dir, "Directory to sync (enables command mode)"},
    {"dry-run", 'n', &options::dryRun, "Show commands without executing on remote"},
    {"env", 'E', &options::cliEnv, "Set LC_KEY=value (can be repeated)"},
    {"env-cmd", 'C', &options::cliEnvCmd, "Run command and set LC_KEY=output (can be repeated)"},
    {"exclude", 'e', &options::exclude, "Glob patterns to exclude from rsync (can be repeated)"},
    {"identity", 'i', &options::identity, "SSH private key file"},
    {"keep", 'k', &options::keep, "Don't remove temp directory after execution"},
    {"no-accept-new-ssh-keys", 0, &options::noAcceptNewSSHKeys,
     "Reject unknown SSH host keys (default: accept new)"},
    {"no-quantum-warn", 0, &options::noQuantumWarn,
     "Suppress OpenSSH post-quantum key exchange warnings on stderr"},
    {"one-connection", 0, &options::oneConnection,
     "Run everything over one ssh connection and session"},
    {"port", 'p', &options::port, "SSH port"},
    {"remote-dir", 'r', &options::remoteDir,
     "Use specific remote directory instead of /tmp/zembo-$$"},
    {"ssh-config",
     0,
     &options::sshConfig,
     "Read this ssh configuration file instead of the user's (ssh -F)",
     {},
     checkSshConfigFile},
    {"ssh-option", 0, &options::sshOptions,
     "SSH option KEY=VALUE, after zembo's own (can be repeated)"},
    {"strict", 0, &options::strict, "Error on unknown config keys (default: warn)"},
    {"sudo", 0, &options::sudo, "Run command with sudo"},
    {"sudo-flag", 0, &options::sudoFlags, "Pass this word to sudo (can be repeated)"},
    {"sudo-user", 0, &options::sudoUser, "Run the sudo command as this user, not root"},
    {"timeout", 0, &options::timeout,
     "Limit for the whole run (90, 90s, 5m, 1h); ends it with status 124", "duration",
     checkDuration},
    {"verbose", 'v', &options::verbose, "Show env vars and commands being run"},
    {"version", 'V', &options::version, "Show version and exit"},
};

constexpr size_t kHelpColumn = 33;  // help texts start at character 34

bool isBoolean(const optionSpec& option) { return option.field.index() == 0; }

// Exact names only: an abbreviation finds nothing. The result points into the static table, so it
// stays valid.
const optionSpec* findLong(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.longName == name) return &option;
  }
  return nullptr;
}

const optionSpec* findShort(char letter) {
  for (const auto& option : kOptions) {
    // Rows without a short name hold 0; the first test keeps a NUL letter from matching one of
    // them.
    if (option.shortName != 0 && option.shortName == letter) return &option;
  }
  return nullptr;
}

// Only these spellings count; "yes" or "tRUE" gives nullopt, which setValue reports as invalid
// syntax.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

// Gives "-b, --before", or just "--strict" when there is no letter. isRefusedValue searches
// messages for this form.
std::string displayName(const optionSpec& option) {
  std::string name = "--" + std::string(option.longName);
  if (option.shortName != 0) name = std::string("-") + option.shortName + ", " + name;
  return name;
}

// Stores one value; the message of a refused value otherwise.
std::optional<std::string> setValue(options& opts, const optionSpec& option,
                                    const std::string& value) {
  if (auto* flag = std::get_if<bool options::*>(&option.field)) {
    auto parsed = parseBool(value);
    if (!parsed) {
      return "invalid argument " + base::goQuote(value) + " for " +
             base::goQuote(displayName(option)) + " flag: parsing " + base::goQuote(value) +
             ": invalid syntax";
    }
    opts.*(*flag) = *parsed;
  } else if (auto* text = std::get_if<std::string options::*>(&option.field)) {
    // The check comes before the store, so a refused value leaves the member untouched. Only text
    // options are checked here; a check on a bool or list row would not run.
    if (option.check != nullptr) {
      if (auto refused = option.check(value)) {
        return "invalid argument " + base::goQuote(value) + " for " +
               base::goQuote(displayName(option)) + " flag: " + *refused;
      }
    }
    // A repeated text option keeps its last value, whereas a list option collects them in order.
    opts.*(*text) = value;
  } else {
    (opts.*std::get<std::vector<std::string> options::*>(option.field)).push_back(value);
  }
  return std::nullopt;
}

// Holds the state of one parse. `args_` is a reference, so the caller's words must outlive the
// parser, and `i_` is the next unread word, which the two parse methods also advance when an
// option takes its value from there.
class parser {
 public:
  explicit parser(const std::vector<std::string>& args) : args_(args) {}

  base::result<options> run() {
    while (i_ < args_.size() && !opts_.help) {
      const std::string& arg = args_[i_];
      // Options end at the first positional, and a lone "-" or an empty word counts as one. For
      // "-n web1 -- ls" the loop stops at web1, so the positionals are web1, "--" and ls, with the
      // "--" kept.
      if (arg.size() < 2 || arg[0] != '-') break;  // first positional
      // Moves past the word before it is parsed, so that `i_` already points at a possible
      // argument; it also drops a leading "--".
      ++i_;
      if (arg == "--") break;
      auto failure = arg[1] == '-' ? parseLong(arg) : parseShortGroup(arg);
      if (failure) return base::error(*failure);
    }
    if (!opts_.help) opts_.positionals.assign(args_.begin() + static_cast<long>(i_), args_.end());
    return opts_;
  }

 private:
  std::optional<std::string> parseLong(const std::string& arg) {
    std::string_view body = std::string_view(arg).substr(2);
    if (body.empty() || body[0] == '-' || body[0] == '=') return "bad flag syntax: " + arg;
    size_t eq = body.find('=');
    // Without "=", `eq` is npos and the whole body is the name. With "--env=A=b" the name is env
    // and the value "A=b".
    std::string name(body.substr(0, eq));
    const optionSpec* option = findLong(name);
    if (!option) {
      if (name == "help") {
        opts_.help = true;
        return std::nullopt;
      }
      return "unknown flag: --" + name;
    }
    if (eq != std::string_view::npos)
      return setValue(opts_, *option, std::string(body.substr(eq + 1)));
    // A boolean does not take the next word: in "--sudo false", false becomes a positional.
    // Turning one off needs "--sudo=false".
    if (isBoolean(*option)) return setValue(opts_, *option, "true");
    // The next word is taken whatever it looks like, even "--" or another option.
    if (i_ < args_.size()) return setValue(opts_, *option, args_[i_++]);
    return "flag needs an argument: --" + name;
  }

  // Reads letters until one takes a value: "-nvp22" sets n and v, then gives p the value "22".
  // Both "-p=22" and "-p 22" mean the same.
  std::optional<std::string> parseShortGroup(const std::string& arg) {
    const std::string group = arg.substr(1);
    std::string_view rest = group;
    while (!rest.empty() && !opts_.help) {
      char letter = rest[0];
      const optionSpec* option = findShort(letter);
      if (!option) {
        if (letter == 'h') {
          opts_.help = true;
          return std::nullopt;
        }
        return "unknown shorthand flag: " + base::goQuote(std::string(1, letter)) + " in -" + group;
      }
      std::string value;
      // Needs at least one character after the "=". A bare "-p=" falls through to the attached
      // form below, and p gets the value "=".
      if (rest.size() > 2 && rest[1] == '=') {
        value = std::string(rest.substr(2));
        rest = {};
      } else if (isBoolean(*option)) {
        value = "true";
        rest.remove_prefix(1);
      } else if (rest.size() > 1) {
        value = std::string(rest.substr(1));
        rest = {};
      } else if (i_ < args_.size()) {
        value = args_[i_++];
        rest = {};
      } else {
        return "flag needs an argument: " + base::goQuote(std::string(1, letter)) + " in -" + group;
      }
      if (auto failure = setValue(opts_, *option, value)) return failure;
    }
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  options opts_;
};

}  // namespace

base::result<options> parseOptions(const std::vector<std::string>& args) {
  return parser(args).run();
}

std::vector<std::string> longOptionNames() {
  std::vector<std::string> names;
  for (const auto& option : kOptions) names.push_back("--" + std::string(option.longName));
  return names;
}

// Tells whether a word names a known option, without judging its value. For a short group only the
// first letter counts, so "-nZ" passes although parsing would refuse the Z.
bool isOptionWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] != '-') return word[1] == 'h' || findShort(word[1]) != nullptr;
  // Cuts the name out between the dashes and any "=": in "--port=22" the sign is at 6, and 6 - 2
  // leaves the four characters of "port".
  std::string_view name = word.substr(
      2, word.find('=') == std::string_view::npos ? std::string_view::npos : word.find('=') - 2);
  return name == "help" || findLong(name) != nullptr;
}

// Recognises the message setValue builds when a row's check refuses a value, so the wording in
// both places must change together. Rows without a check are skipped, which leaves out malformed
// booleans.
bool isRefusedValue(std::string_view message) {
  for (const auto& option : kOptions) {
    if (option.check == nullptr) continue;
    const std::string flag = " for " + base::goQuote(displayName(option)) + " flag: ";
    if (message.starts_with("invalid argument ") && message.find(flag) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string usageText() {
  std::string text =
      "Usage:\n"
      "  zembo [options] <host> <script-path> [args...]\n"
      "  zembo [options] <host> -- <command...>\n"
      "  zembo --dir <path> [options] <host> -- <command...>\n"
      "\n"
      "Options:\n";
  for (const auto& option : kOptions) {
    // Both beginnings are eight characters wide, so the long names line up with or without a
    // letter.
    std::string line = option.shortName != 0 ? std::string("  -") + option.shortName + ", --"
                                             : std::string("      --");
    line += option.longName;
    if (option.field.index() == 1) {
      line += " ";
      line += option.typeWord.empty() ? "string" : option.typeWord;
    }
    if (option.field.index() == 2) line += " stringArray";
    // Pads to the help column but adds at least one space, so a longer name still stands apart
    // from its text. "  -b, --before string" is 21 characters and gets 12 spaces.
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    text += line;
    text += option.help;
    text += '\n';
  }
  return text;
}

}  // namespace zembo
