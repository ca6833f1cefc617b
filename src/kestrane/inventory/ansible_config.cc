/*
 * Turns the JSON that ansible-config prints into defaults for host variables, fleet-wide numbers
 * and a list of refusals. ansibleConfigPresent tells whether a dump could find anything;
 * startConfigDump starts the program, and finishConfigDump waits for it and hands its output to
 * decodeConfigDump. The decoder looks each setting up in the tables below and goes through the
 * list twice, so that a plugin's value replaces the general one for the same host variable. A
 * setting that cannot be followed becomes a text in refusals, while an error is returned only for
 * a program that failed or output that is not a JSON list.
 */
#include "kestrane/inventory/ansible_config.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "kestrane/inventory/inventory.h"

// POSIX leaves this declaration to the program. The array ends with a null pointer, and its
// entries have the form "NAME=value".
extern char** environ;

namespace kestrane {

namespace {

// A setting that stands below a host variable, or a fleet-wide one (no variable).
struct honoured {
  std::string_view name;  // as the dump names it
  std::string_view key;   // as ansible.cfg names it
  std::string_view variable;
};

// A general setting that is not in this table is passed over without a refusal, unless it turns on
// a password prompt; see takeBase.
constexpr honoured kBaseSettings[] = {
    {"DEFAULT_REMOTE_USER", "remote_user", "ansible_user"},
    {"DEFAULT_REMOTE_PORT", "remote_port", "ansible_port"},
    {"DEFAULT_PRIVATE_KEY_FILE", "private_key_file", "ansible_private_key_file"},
    {"DEFAULT_BECOME", "become", "ansible_become"},
    {"DEFAULT_BECOME_USER", "become_user", "ansible_become_user"},
    {"DEFAULT_BECOME_METHOD", "become_method", "ansible_become_method"},
    {"DEFAULT_BECOME_FLAGS", "become_flags", "ansible_become_flags"},
    {"DEFAULT_TRANSPORT", "transport", "ansible_connection"},
    {"DEFAULT_TIMEOUT", "timeout", ""},
    {"DEFAULT_FORKS", "forks", ""},
};

// The ssh connection's own settings; any other one of them is refused.
constexpr honoured kSshSettings[] = {
    {"remote_user", "remote_user", "ansible_user"},
    {"port", "remote_port", "ansible_port"},
    {"private_key_file", "private_key_file", "ansible_private_key_file"},
    {"ssh_args", "ssh_args", "ansible_ssh_args"},
    {"ssh_common_args", "ssh_common_args", "ansible_ssh_common_args"},
    {"ssh_extra_args", "ssh_extra_args", "ansible_ssh_extra_args"},
    {"timeout", "timeout", ""},
};

// Settings of the ssh connection that change nothing of who runs what where:
// file copies, Ansible's own connection sharing and retries. host_key_checking
// off is not followed: zembo still accepts new host keys only, which fails
// loudly where Ansible would go on.
constexpr std::string_view kSshHarmless[] = {
    "host_key_checking", "pipelining",           "control_path",
    "control_path_dir",  "reconnection_retries", "scp_if_ssh",
    "scp_extra_args",    "sftp_extra_args",      "sftp_batch_mode",
    "sftp_executable",   "scp_executable",       "ssh_transfer_method",
    "use_tty",           "sshpass_prompt"};

// No list of harmless settings goes with this table, so a changed sudo setting outside it, such as
// become_exe, is refused.
constexpr honoured kSudoSettings[] = {
    {"become_user", "become_user", "ansible_become_user"},
    {"become_flags", "become_flags", "ansible_become_flags"},
};

// Ansible's own paths and the inventory, which ansible-inventory reads itself.
constexpr std::string_view kPathVariables[] = {"ANSIBLE_CONFIG", "ANSIBLE_INVENTORY",
                                               "ANSIBLE_HOME", "ANSIBLE_LOCAL_TEMP"};

// stat follows symbolic links, so a link counts by the file it leads to. A path that cannot be
// looked up gives false, just like an empty file.
bool nonEmptyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool configFileFound() {
  const char* named = std::getenv("ANSIBLE_CONFIG");
  if (named && *named) {
    struct stat st;
    std::string path = named;
    // ANSIBLE_CONFIG may name a directory, and then the file meant is the ansible.cfg inside it.
    if (::stat(named, &st) == 0 && S_ISDIR(st.st_mode)) path += "/ansible.cfg";
    if (nonEmptyFile(path)) return true;
  }
  const char* home = std::getenv("HOME");
  if (home && *home && nonEmptyFile(std::string(home) + "/.ansible.cfg")) return true;
  // The first of these is relative to the working directory. The order of the places does not
  // matter here, since the answer is only whether one of them has a file; which one applies is
  // left to ansible-config.
  return nonEmptyFile("ansible.cfg") || nonEmptyFile("/etc/ansible/ansible.cfg");
}

bool settingVariableSet() {
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    if (!text.starts_with("ANSIBLE_")) continue;
    // Without a '=' find gives npos, and substr then takes the whole entry. The value is not
    // looked at, so a variable set to nothing counts as well.
    std::string_view name = text.substr(0, text.find('='));
    bool path = false;
    // Whole names are compared: ANSIBLE_HOME is passed over, but a longer name that begins with it
    // counts as a setting.
    for (std::string_view known : kPathVariables) path = path || name == known;
    if (!path) return true;
  }
  return false;
}

const std::string* textMember(const jsonObject& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : it->second.asString();
}

// The pointer leads into entry and is valid only as long as the entry is. A JSON null is still a
// value here; take tests for it separately.
const jsonValue* valueMember(const jsonObject& entry) {
  auto it = entry.find("value");
  return it == entry.end() ? nullptr : &it->second;
}

// A whole number of the setting, or none.
std::optional<int> wholeNumber(const jsonValue& v) {
  const double* n = v.asNumber();
  // 7.0 passes and 7.5 does not, because trunc changes it. The bounds are checked before the cast,
  // so the number is known to fit an int.
  if (!n || *n != std::trunc(*n) || *n < 0 || *n > 1e6) return std::nullopt;
  return static_cast<int>(*n);
}

// Every key other than "forks" is treated as the timeout, so a third fleet-wide setting in the
// tables needs a branch of its own here.
void takeFleetSetting(std::string_view key, const jsonValue& value, const std::string& source,
                      ansibleConfig& out) {
  auto number = wholeNumber(value);
  if (!number) {
    out.refusals.push_back(source + ": not a whole number of " +
                           (key == "forks" ? "hosts" : "seconds"));
  } else if (key == "forks") {
    out.forks = *number;
    out.forksSource = source;
  } else {
    // Both tables have a timeout. The ssh connection's one is read later and replaces
    // DEFAULT_TIMEOUT together with its source.
    out.timeout = *number;
    out.timeoutSource = source;
  }
}

void take(const honoured& setting, const jsonObject& entry, ansibleConfig& out) {
  const jsonValue* value = valueMember(entry);
  // A null value counts as not set: no default is made, and nothing is refused.
  if (!value || value->isNull()) return;
  const std::string* origin = textMember(entry, "origin");
  const std::string source = settingSource(origin ? *origin : "", std::string(setting.key));
  if (setting.variable.empty()) return takeFleetSetting(setting.key, *value, source, out);
  const std::string variable(setting.variable);
  // Assignment, not insertion, lets a later plugin entry replace the general setting. Both maps
  // are written under the same name, so each default has its source.
  out.defaults[variable] = *value;
  out.sourceOf[variable] = source;
}

// Taking the table by reference keeps its array length, so one function serves tables of different
// sizes. The result points into the table itself.
const honoured* findIn(const auto& table, const std::string& name) {
  for (const honoured& setting : table) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

// Prompts for a password have nobody to answer them in a fleet run.
void takeBase(const jsonObject& entry, ansibleConfig& out) {
  const std::string* name = textMember(entry, "name");
  if (!name) return;
  if (const honoured* setting = findIn(kBaseSettings, *name)) return take(*setting, entry, out);
  const jsonValue* value = valueMember(entry);
  // Only a value that is the boolean true is refused below; a prompt that is switched off passes.
  const bool* on = value ? value->asBool() : nullptr;
  const std::string* origin = textMember(entry, "origin");
  for (std::string_view asks : {"DEFAULT_ASK_PASS", "DEFAULT_BECOME_ASK_PASS"}) {
    if (*name != asks || !on || !*on) continue;
    std::string key = asks == "DEFAULT_ASK_PASS" ? "ask_pass" : "become_ask_pass";
    out.refusals.push_back(settingSource(origin ? *origin : "", key) +
                           ": password prompts are not supported; use a key or an agent");
  }
}

// One plugin's settings: the honoured ones taken, the harmless ones passed
// over, any other refused by name.
void takePlugin(const jsonArray& entries, const auto& table, const auto& harmless,
                ansibleConfig& out) {
  for (const auto& item : entries) {
    const jsonObject* entry = item.asObject();
    const std::string* name = entry ? textMember(*entry, "name") : nullptr;
    if (!name) continue;
    if (const honoured* setting = findIn(table, *name)) {
      take(*setting, *entry, out);
      continue;
    }
    bool passes = false;
    for (std::string_view known : harmless) passes = passes || known == *name;
    if (passes) continue;
    // entry needs no test of its own here, because name is set only when the item was an object.
    const std::string* origin = textMember(*entry, "origin");
    out.refusals.push_back(settingSource(origin ? *origin : "", *name) +
                           ": not supported (kestrane cannot honour it)");
  }
}

// {"CONNECTION_PLUGINS": [{"ssh": [...]}, ...]}: the entries of one plugin.
const jsonArray* pluginEntries(const jsonObject& section, const char* kind, const char* plugin) {
  auto it = section.find(kind);
  const jsonArray* plugins = it == section.end() ? nullptr : it->second.asArray();
  if (!plugins) return nullptr;
  for (const auto& p : *plugins) {
    const jsonObject* named = p.asObject();
    // For an item that is not an object the empty iterator only gives found its type. It must not
    // be compared, so the next line tests named first.
    auto found = named ? named->find(plugin) : jsonObject::const_iterator{};
    if (named && found != named->end()) return found->second.asArray();
  }
  return nullptr;
}

}  // namespace

std::string settingSource(const std::string& origin, const std::string& key) {
  // "env: " is five characters long, so "env: ANSIBLE_REMOTE_USER" gives "ANSIBLE_REMOTE_USER".
  // The key is left out, as the variable's name already tells which setting it is.
  if (origin.starts_with("env: ")) return origin.substr(5);
  if (origin.empty()) return key;
  return origin + " " + key;
}

// A hit in the environment ends the test before any file is looked up.
bool ansibleConfigPresent() { return settingVariableSet() || configFileFound(); }

base::result<ansibleConfig> decodeConfigDump(const std::string& text) {
  auto doc = decodeJsonDocument(text);
  if (!doc) return doc.err().wrap("failed to parse the output of ansible-config: ");
  const jsonArray* entries = doc->asArray();
  if (!entries) return base::error("failed to parse the output of ansible-config: not a list");
  ansibleConfig out;
  // The general settings first, then the plugins' own, which name the same
  // values as the ssh connection and sudo see them.
  for (const auto& item : *entries) {
    // A general setting has its name at the top level and a plugin section has none. The second
    // loop uses the same test the other way round, so no entry is handled by both.
    if (const jsonObject* entry = item.asObject(); entry && entry->count("name")) {
      takeBase(*entry, out);
    }
  }
  // C++ has no array of length zero, so the list holds one empty name, which matches no named
  // setting.
  constexpr std::string_view kNothingHarmless[] = {""};
  for (const auto& item : *entries) {
    const jsonObject* section = item.asObject();
    if (!section || section->count("name")) continue;
    // Sections for other plugins, such as su, are not asked for and so neither taken nor refused.
    if (auto ssh = pluginEntries(*section, "CONNECTION_PLUGINS", "ssh")) {
      takePlugin(*ssh, kSshSettings, kSshHarmless, out);
    }
    if (auto sudo = pluginEntries(*section, "BECOME_PLUGINS", "sudo")) {
      takePlugin(*sudo, kSudoSettings, kNothingHarmless, out);
    }
  }
  return out;
}

base::result<base::child> startConfigDump() {
  // With null input the program cannot wait for an answer. Both outputs are captured because
  // finishConfigDump needs one for the JSON and the other for the reason of a failure.
  auto started =
      base::child::start({.program = "ansible-config",
                          .args = {"dump", "-t", "all", "--only-changed", "--format", "json"},
                          .in = base::stdio::null(),
                          .out = base::stdio::capture(),
                          .err = base::stdio::capture()});
  if (!started) return started.err().wrap("ansible-config failed: ");
  return started;
}

// Takes the result of startConfigDump as it is, so a failed start comes out here with its own
// message. The captured output is read only after wait has returned.
base::result<ansibleConfig> finishConfigDump(base::result<base::child>& started) {
  if (!started) return started.err();
  auto status = started->wait();
  if (!status) return status.err().wrap("ansible-config failed: ");
  if (!status->success()) {
    std::string why = started->capturedStderr();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    auto failed = base::error::childFailed(*status).wrap("ansible-config failed: ");
    // Without any error output the message ends with the exit status and has no dangling colon.
    return why.empty() ? failed : failed.wrap("", ": " + why);
  }
  return decodeConfigDump(started->capturedStdout());
}

}  // namespace kestrane
