// Project files: the YAML tree of one file decoded into a configFile record
// by the value rules of the format (exact boolean spellings, any scalar as
// text, repeated keys and unknown keys reported with their line), and the
// merge of the shared and the personal file.
#include "zembo/inputs/project_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/path.h"
#include "base/shell_quote.h"
#include "base/small_file.h"
#include "base/sys_error.h"
#include "project/yaml_tree.h"

namespace zembo {

namespace {

using project::yamlNode;

// The match is exact and case-sensitive, which is why callers list every spelling they accept.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text == w) return true;
  }
  return false;
}

// Tests characters rather than parsing a number: one optional sign, then digits, and with
// allowFraction also points, exponent letters and further signs. At least one digit is required,
// so "-" and "." fail. The answer only chooses the tag named in a problem text; no value is
// converted by it.
bool looksNumeric(std::string_view s, bool allowFraction) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  bool digits = false;
  for (char c : s) {
    // The cast is needed because isdigit accepts only unsigned char values and EOF, while bytes
    // above 0x7f are negative where char is signed.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
    } else if (!allowFraction || (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+')) {
      return false;
    }
  }
  return digits;
}

// The YAML tag a node resolves to, as the problem texts name it.
std::string_view shortTag(const yamlNode& n) {
  switch (n.type) {
    case yamlNode::kind::null:
      return "!!null";
    case yamlNode::kind::sequence:
      return "!!seq";
    case yamlNode::kind::mapping:
      return "!!map";
    case yamlNode::kind::scalar:
      break;
  }
  // A quoted scalar is text whatever it spells: "1" in quotes is !!str, a bare 1 is !!int.
  if (!n.plain) return "!!str";
  if (isOneOf(n.value, {"true", "True", "TRUE", "false", "False", "FALSE"})) return "!!bool";
  // The integer test has to come first, since the looser one also accepts bare digits and would
  // call 8080 a !!float.
  if (looksNumeric(n.value, false)) return "!!int";
  if (looksNumeric(n.value, true) || isOneOf(n.value, {".inf", "-.inf", ".nan", ".NaN"}))
    return "!!float";
  return "!!str";
}

// A scalar shown in a problem text: at most ten bytes, else seven and "...".
std::string shownValue(const std::string& value) {
  if (value.size() <= 10) return value;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop below moves the cut back to
  // that character's first byte instead of splitting it. "averylongvalue" becomes "averylo...";
  // with a two-byte character at offsets 6 and 7 the cut falls to 6 and the character is left out
  // whole.
  size_t cut = 7;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) --cut;
  return value.substr(0, cut) + "...";
}

// The true and false spellings count only when unquoted, the y/yes/on and n/no/off ones also in
// quotes: 'yes' is true, but "true" in quotes gives nullopt. Spellings outside the lists, such as
// yES or 1, give nullopt too, which flag turns into a type error.
std::optional<bool> boolValue(const yamlNode& n) {
  if (n.plain && isOneOf(n.value, {"true", "True", "TRUE"})) return true;
  if (n.plain && isOneOf(n.value, {"false", "False", "FALSE"})) return false;
  if (isOneOf(n.value, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) return true;
  if (isOneOf(n.value, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) return false;
  return std::nullopt;
}

using fieldSetter = std::function<void(const yamlNode&)>;
using fieldTable = std::vector<std::pair<std::string_view, fieldSetter>>;

// Walks the tree along the record's shape and collects every problem.
class decoder {
 public:
  explicit decoder(bool knownFields) : knownFields_(knownFields) {}

  // Pairs each key with a setter that writes straight into out; the setters capture by reference
  // and live only until record returns. The type of the field picks the overload of flag, plain
  // bool or optional. A new key needs an entry here and also a line in mergeConfigs, or the
  // personal file's value for it is lost in the merge.
  void file(const yamlNode& n, configFile& out) {
    record(n, "main.configFile",
           {{"exclude", [&](const yamlNode& v) { list(v, out.Exclude); }},
            {"include", [&](const yamlNode& v) { list(v, out.Include); }},
            {"sudo", [&](const yamlNode& v) { flag(v, out.Sudo); }},
            {"sudo-user", [&](const yamlNode& v) { text(v, out.SudoUser); }},
            {"before", [&](const yamlNode& v) { text(v, out.Before); }},
            {"before-only", [&](const yamlNode& v) { flag(v, out.BeforeOnly); }},
            {"env", [&](const yamlNode& v) { env(v, out.Env); }},
            {"dry-run-allow", [&](const yamlNode& v) { list(v, out.DryRunAllow); }},
            {"dry-run-regex-allow", [&](const yamlNode& v) { list(v, out.DryRunRegexAllow); }},
            {"accept-new-ssh-keys", [&](const yamlNode& v) { flag(v, out.AcceptNewSSHKeys); }},
            {"quantum-warn", [&](const yamlNode& v) { flag(v, out.QuantumWarn); }},
            {"one-connection", [&](const yamlNode& v) { flag(v, out.OneConnection); }},
            {"connect-timeout", [&](const yamlNode& v) { text(v, out.ConnectTimeout); }},
            {"timeout", [&](const yamlNode& v) { text(v, out.Timeout); }}});
  }

  const std::vector<std::string>& problems() const { return problems_; }
  bool sawUnknownKey() const { return sawUnknownKey_; }

 private:
  void env(const yamlNode& n, envConfig& out) {
    record(n, "main.envConfig",
           {{"cmd", [&](const yamlNode& v) { table(v, out.Cmd); }},
            {"value", [&](const yamlNode& v) { table(v, out.Value); }},
            {"required", [&](const yamlNode& v) { list(v, out.Required); }},
            {"allow", [&](const yamlNode& v) { list(v, out.Allow); }}});
  }

  // A null node leaves the record as it was, so a bare "env:" is no error. Items alternate, the
  // key at i and its value at i + 1. If a key repeats, the whole mapping is skipped once its
  // repeats are reported, so other problems inside it are not listed in that run.
  void record(const yamlNode& n, std::string_view typeName, const fieldTable& fields) {
    if (n.type == yamlNode::kind::null) return;
    if (n.type != yamlNode::kind::mapping) return typeError(n, typeName);
    if (!uniqueKeys(n)) return;
    for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
      std::string key;
      if (!text(*n.items[i], key)) continue;
      auto field =
          std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
      if (field != fields.end()) {
        field->second(*n.items[i + 1]);
      } else if (knownFields_) {
        // The problem is placed at the key's node, so the line is that of the key even when its
        // value starts further down.
        problem(*n.items[i], "field " + key + " not found in type " + std::string(typeName));
        // loadYamlFile goes by this mark to choose between its unknown-key handling and a plain
        // parse failure.
        sawUnknownKey_ = true;
      }
    }
  }

  // Any scalar is taken as written, so 8080 arrives as "8080". Null clears out, whereas flag, list
  // and table leave their target alone on null. False means that the problem is already recorded
  // and the caller should drop the entry.
  bool text(const yamlNode& n, std::string& out) {
    if (n.type == yamlNode::kind::null) {
      out.clear();
      return true;
    }
    if (n.type != yamlNode::kind::scalar) {
      typeError(n, "string");
      return false;
    }
    out = n.value;
    return true;
  }

  // Goes through the optional overload, so that null or a refused value leaves out as it was.
  void flag(const yamlNode& n, bool& out) {
    std::optional<bool> value;
    flag(n, value);
    if (value) out = *value;
  }

  // Null keeps the field unset rather than false. mergeConfigs relies on the difference:
  // "quantum-warn: ~" in the personal file does not override the shared one.
  void flag(const yamlNode& n, std::optional<bool>& out) {
    if (n.type == yamlNode::kind::null) return;
    std::optional<bool> value;
    if (n.type == yamlNode::kind::scalar) value = boolValue(n);
    if (!value) return typeError(n, "bool");
    out = value;
  }

  // An item that is not text is reported and left out while the rest are still read, so one pass
  // finds every bad item. A null item becomes an empty string in the list.
  void list(const yamlNode& n, std::vector<std::string>& out) {
    if (n.type == yamlNode::kind::null) return;
    if (n.type != yamlNode::kind::sequence) return typeError(n, "[]string");
    for (const yamlNode* item : n.items) {
      std::string value;
      if (text(*item, value)) out.push_back(std::move(value));
    }
  }

  void table(const yamlNode& n, std::map<std::string, std::string>& out) {
    if (n.type == yamlNode::kind::null) return;
    if (n.type != yamlNode::kind::mapping) return typeError(n, "map[string]string");
    if (!uniqueKeys(n)) return;
    for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
      std::string key, value;
      // The value is looked at only when the key is text, so a pair with a bad key yields one
      // problem, not two. A null value is stored as an empty string.
      if (text(*n.items[i], key) && text(*n.items[i + 1], value)) out[key] = std::move(value);
    }
  }

  // Reports every key that repeats an earlier scalar key of the same mapping.
  bool uniqueKeys(const yamlNode& n) {
    // The map's keys are views of the nodes' text, not copies, so it must not outlive the tree.
    std::unordered_map<std::string_view, int> firstLine;
    bool unique = true;
    for (size_t i = 0; i < n.items.size(); i += 2) {
      const yamlNode& key = *n.items[i];
      // Sequence and mapping keys have no single text to compare; if the mapping passes, text()
      // reports them as type errors.
      if (key.type != yamlNode::kind::scalar && key.type != yamlNode::kind::null) continue;
      auto [seen, added] = firstLine.emplace(key.value, key.line);
      if (added) continue;
      unique = false;
      problem(key, "mapping key " + base::goQuote(key.value) + " already defined at line " +
                       std::to_string(seen->second));
    }
    return unique;
  }

  // Scalars are shown with their text, as in "!!str `maybe` into bool"; sequences and mappings are
  // named by their tag alone.
  void typeError(const yamlNode& n, std::string_view into) {
    std::string shown;
    if (n.type == yamlNode::kind::scalar || n.type == yamlNode::kind::null)
      shown = " `" + shownValue(n.value) + "`";
    problem(n,
            "cannot unmarshal " + std::string(shortTag(n)) + shown + " into " + std::string(into));
  }

  void problem(const yamlNode& n, const std::string& text) {
    problems_.push_back("line " + std::to_string(n.line) + ": " + text);
  }

  bool knownFields_;
  // Set only when knownFields_ is on, since otherwise unknown keys are passed over in silence.
  bool sawUnknownKey_ = false;
  std::vector<std::string> problems_;
};

// Lowers the first letter, since the text follows a path and a colon within a longer message.
std::string errnoText(int err) {
  std::string text = base::errnoText(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The whole file; nullopt when it does not exist.
base::result<std::optional<std::string>> readWholeFile(const std::string& path) {
  base::smallFileRead read = base::readSmallFile(path, project::kProjectFileMaxBytes);
  if (read.text) return std::move(read.text);
  // Absence is a success holding an empty optional, so the caller has two things to test: first
  // the result, then the optional inside it.
  if (read.missing) return std::optional<std::string>();
  // A problem the reader has already put into words, such as "not a regular file", goes out as it
  // is; otherwise the message is built from the failed step and the system error.
  if (!read.problem.empty()) return base::error(read.problem);
  return base::error((read.failedAtOpen ? "open " : "read ") + path + ": " +
                     errnoText(read.sysError));
}

// shared is taken by value because it is the copy that gets changed. {A: 1, B: 1} with {B: 2} laid
// over it gives {A: 1, B: 2}.
std::map<std::string, std::string> mergeMaps(std::map<std::string, std::string> shared,
                                             const std::map<std::string, std::string>& local) {
  for (const auto& [name, value] : local) shared[name] = value;
  return shared;
}

// The record, or the reader's error and whether an unknown key is among its
// problems: the test that tells a misspelt key from a broken file, made on the
// problems themselves rather than on the text of the message.
struct decoded {
  base::result<configFile> record;
  // Stays false when the YAML reader itself fails, because no key has been looked up by then.
  bool unknownKeys = false;
};

// The reader's failure in the words of the file's messages.
base::error yamlError(const project::yamlFailure& failure) {
  switch (failure.type) {
    case project::yamlFailure::kind::noDocument:
      return base::error("EOF");
    case project::yamlFailure::kind::tooLarge:
      return base::error("too large after expanding aliases");
    case project::yamlFailure::kind::syntax:
      break;
  }
  if (failure.line == 0) return base::error("yaml: " + failure.reason);
  return base::error("yaml: line " + std::to_string(failure.line) + ": " + failure.reason);
}

// The decoder carries on after a problem, so one error lists all it found. A single problem is
// enough to drop the whole record, including the fields that were read well.
decoded decodeText(std::string_view text, bool knownFields) {
  project::yamlRead read = project::readYamlDocument(text);
  if (!read.document) return {yamlError(read.failure)};
  decoder d(knownFields);
  configFile out;
  d.file(*read.document->root, out);
  if (d.problems().empty()) return {std::move(out)};
  std::string message = "yaml: unmarshal errors:";
  for (const auto& p : d.problems()) message += "\n  " + p;
  return {base::error(message), d.sawUnknownKey()};
}

}  // namespace

base::result<configFile> decodeConfig(std::string_view text, bool knownFields) {
  return decodeText(text, knownFields).record;
}

// The first reading always looks for unknown keys, even when strict is false, because that is how
// there is something to warn about. Errors without an unknown key end as "failed to parse" in both
// modes; with one, strict fails at once and the lenient mode reads the text again.
base::result<configFile> loadYamlFile(const std::string& path, bool strict, bool warn) {
  auto text = readWholeFile(path);
  if (!text) return text.err().wrap("failed to read " + path + ": ");
  // Only a missing file gives the empty record here; a file that exists but is empty goes on to
  // the decoder and fails with "EOF".
  if (!*text) return configFile{};
  auto strictRead = decodeText(**text, true);
  if (strictRead.record) return strictRead.record;
  const base::error& problem = strictRead.record.err();
  if (!strictRead.unknownKeys) return problem.wrap("failed to parse " + path + ": ");
  if (strict) return problem.wrap(path + ": ");
  if (warn)
    std::cerr << "zembo: warning: " << path << ": " << problem.message() << "\n" << std::flush;
  // The second reading forgives unknown keys only: "colour: red" beside "sudo: maybe" has been
  // warned about by now and still fails here on sudo.
  auto lenient = decodeConfig(**text, false);
  if (!lenient) return lenient.err().wrap("failed to parse " + path + ": ");
  return lenient;
}

configFile mergeConfigs(const configFile& shared, const configFile& local) {
  // Starting from the shared record means that a field without a line below keeps the shared
  // value.
  configFile merged = shared;
  // Either file can switch this on, but "sudo: false" in the personal file cannot switch off a
  // shared true.
  merged.Sudo = shared.Sudo || local.Sudo;
  // An empty string counts as not given, so "before: \"\"" in the personal file leaves the shared
  // command in place.
  if (!local.Before.empty()) merged.Before = local.Before;
  if (!local.SudoUser.empty()) merged.SudoUser = local.SudoUser;
  merged.BeforeOnly = shared.BeforeOnly || local.BeforeOnly;
  merged.Exclude = mergeExcludes(shared.Exclude, local.Exclude);
  merged.Include = mergeExcludes(shared.Include, local.Include);
  merged.Env.Cmd = mergeMaps(shared.Env.Cmd, local.Env.Cmd);
  merged.Env.Value = mergeMaps(shared.Env.Value, local.Env.Value);
  merged.Env.Required = mergeExcludes(shared.Env.Required, local.Env.Required);
  merged.Env.Allow = mergeExcludes(shared.Env.Allow, local.Env.Allow);
  merged.DryRunAllow = mergeExcludes(shared.DryRunAllow, local.DryRunAllow);
  merged.DryRunRegexAllow = mergeExcludes(shared.DryRunRegexAllow, local.DryRunRegexAllow);
  // These test whether the local file set the field, not its value, so a local false does override
  // a shared true.
  if (local.AcceptNewSSHKeys) merged.AcceptNewSSHKeys = local.AcceptNewSSHKeys;
  if (local.QuantumWarn) merged.QuantumWarn = local.QuantumWarn;
  if (local.OneConnection) merged.OneConnection = local.OneConnection;
  // The local value goes first here, the reverse of the list and map merges above.
  merged.ConnectTimeout = mergeStrings(local.ConnectTimeout, shared.ConnectTimeout);
  merged.Timeout = mergeStrings(local.Timeout, shared.Timeout);
  return merged;
}

// The shared file is read first, and its failure returns before the personal file is opened. The
// include and exclude check has to wait for the merge, because each file may be fine alone while
// the two together hold both lists.
base::result<configFile> loadConfigFile(const std::string& localDir, bool strict, bool warn) {
  if (localDir.empty()) return configFile{};
  auto shared = loadYamlFile(base::joinPath(localDir, "zembo.yml"), strict, warn);
  if (!shared) return shared;
  auto local = loadYamlFile(base::joinPath(localDir, ".zembo.local.yml"), strict, warn);
  if (!local) return local;
  configFile merged = mergeConfigs(*shared, *local);
  if (!merged.Include.empty() && !merged.Exclude.empty())
    return base::error("config error: cannot use both 'include' and 'exclude'");
  return merged;
}

void dropCommandsRunForFleet(configFile& file) {
  const char* ran = std::getenv(kProjectCommandsRanVariable);
  // Only the exact text "1" counts; unset, empty or any other value keeps the commands. The
  // string_view makes this a comparison of text rather than of pointers.
  if (ran == nullptr || std::string_view(ran) != "1") return;
  // Only what would run a command is cleared; env.value and the other settings stay.
  file.Before.clear();
  file.Env.Cmd.clear();
}

}  // namespace zembo
