// Derivation of one host's options from its inventory variables.
#include "kestrane/inventory/host_options.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "base/glob.h"
#include "kestrane/inventory/become_flags.h"
#include "kestrane/inventory/format_value.h"
#include "kestrane/inventory/host_refusal.h"
#include "kestrane/inventory/ssh_args.h"
#include "kestrane/inventory/upper_case.h"

namespace kestrane {

namespace {

// Null means the variable is absent. One that is present with a JSON null gives a real pointer,
// and the callers that choose between two names depend on that difference.
const jsonValue* find(const hostVars& vars, const char* name) {
  auto it = vars.find(name);
  return it == vars.end() ? nullptr : &it->second;
}

const std::string* stringOf(const jsonValue* v) { return v ? v->asString() : nullptr; }

// Null both for an absent variable and for one that is not a string, which is how values of the
// wrong type come to be ignored.
const std::string* stringVar(const hostVars& vars, const char* name) {
  return stringOf(find(vars, name));
}

std::string nonEmptyString(const hostVars& vars, const char* name) {
  const std::string* s = stringVar(vars, name);
  return s ? *s : "";
}

// The variable under its current name, or under the older name that Ansible
// still reads when the current one is absent.
const jsonValue* findEither(const hostVars& vars, const char* name, const char* olderName) {
  // Presence decides, not type: ansible_host set to the number 1 still hides ansible_ssh_host, and
  // the target keeps the inventory name.
  const jsonValue* v = find(vars, name);
  return v ? v : find(vars, olderName);
}

// Ansible's truth: the boolean true, the number 1, and the texts y, yes, on,
// 1, true and t in any letter case, surrounding blanks aside.
bool ansibleTrue(const jsonValue& v) {
  if (const bool* b = v.asBool()) return *b;
  // The number and the text are judged apart: the number 1.0 is true, but the text "1.0" is not
  // among the words below.
  if (const double* n = v.asNumber()) return *n == 1.0;
  const std::string* s = v.asString();
  if (!s) return false;
  const char* blank = " \t\n\r\v\f";
  size_t first = s->find_first_not_of(blank);
  if (first == std::string::npos) return false;
  // There is a non-blank character by now, so the second search cannot fail. For " yes " first is
  // 1 and the last is 3, which gives length 3.
  std::string word = s->substr(first, s->find_last_not_of(blank) - first + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view yes : {"y", "yes", "on", "1", "true", "t"}) {
    if (word == yes) return true;
  }
  return false;
}

// This machine as zembo's local path reaches it: no address, user or port.
void setLocalTarget(const std::string& name, derivedHost& out) {
  // Only the target changes; host.name keeps the inventory name that deriveHost put there.
  out.host.resolved = "localhost";
  out.display.push_back("  " + name + " -> localhost (ansible_connection: local)");
}

void setTarget(const std::string& name, const hostVars& vars, const sshArgs& args,
               derivedHost& out) {
  std::string& resolved = out.host.resolved;
  resolved = name;
  if (const std::string* address = stringOf(findEither(vars, "ansible_host", "ansible_ssh_host"))) {
    resolved = *address;
    out.display.push_back("  " + name + " -> " + resolved);
  }
  if (const std::string* user = stringOf(findEither(vars, "ansible_user", "ansible_ssh_user"))) {
    resolved = *user + "@" + resolved;
    out.display.push_back("  " + name + " -> " + resolved + " (ansible_user)");
  } else if (!args.user.empty()) {
    resolved = args.user + "@" + resolved;
    out.display.push_back("  " + name + " -> " + resolved + " (-l in the ssh arguments)");
  }
}

void addPort(const hostVars& vars, const sshArgs& args, derivedHost& out) {
  const jsonValue* v = findEither(vars, "ansible_port", "ansible_ssh_port");
  const double* number = v ? v->asNumber() : nullptr;
  // The -p of the ssh arguments counts only when neither port variable is present. A port variable
  // of another type, such as the text "22", therefore shuts out -p and adds no port itself.
  if (!v && !args.port.empty()) {
    out.host.flags.insert(out.host.flags.end(), {"--port", args.port});
    out.display.push_back("    -p in the ssh arguments: " + args.port);
    return;
  }
  // Ports beyond the 64-bit range cannot be written as an integer; they are ignored.
  if (!number || !(std::fabs(*number) < 9223372036854775808.0)) return;
  // The fraction is dropped toward zero, 22.9 to 22 and -3.7 to -3. The check above must come
  // first, since casting a double outside the int64_t range is undefined; written with a negated
  // less-than, it turns away NaN too.
  std::string port = std::to_string(static_cast<int64_t>(std::trunc(*number)));
  out.host.flags.insert(out.host.flags.end(), {"--port", port});
  out.display.push_back("    ansible_port: " + port);
}

// The user sudo runs the command as, and the words it is given.
void addBecomeOptions(const hostVars& vars, derivedHost& out) {
  // Neither option here waits for ansible_become: a become user or flags are passed on even when
  // --sudo is not.
  hostInfo& host = out.host;
  const std::string* user = stringVar(vars, "ansible_become_user");
  if (user && !user->empty()) {
    host.flags.insert(host.flags.end(), {"--sudo-user", *user});
    out.display.push_back("    ansible_become_user: --sudo-user " + *user);
  }
  const std::string* flags = stringVar(vars, "ansible_become_flags");
  if (!flags) return;
  auto words = becomeFlagWords(*flags);
  if (!words) return;  // refused before
  // Each word gets a --sudo-flag of its own, so a value with blanks stays whole: -H -p 'a b'
  // becomes three pairs, the last carrying "a b".
  for (const auto& word : *words) {
    host.flags.insert(host.flags.end(), {"--sudo-flag", word});
    out.display.push_back("    ansible_become_flags: --sudo-flag " + word);
  }
}

void addKey(const hostVars& vars, derivedHost& out) {
  // The newer name is chosen by presence alone. If it is there but empty or not a string, no key
  // is passed, even where the older name holds a path.
  const char* name = find(vars, "ansible_private_key_file") ? "ansible_private_key_file"
                                                            : "ansible_ssh_private_key_file";
  std::string key = nonEmptyString(vars, name);
  if (key.empty()) return;
  out.host.flags.insert(out.host.flags.end(), {"--identity", key});
  out.display.push_back("    " + std::string(name) + ": " + key);
}

// The file as ssh would open it in this directory, where Ansible runs ssh;
// zembo may run elsewhere. "none" is ssh's own word for no file.
std::string configFileHere(const std::string& file) {
  // The lowered copy serves only the comparison with "none"; the file is returned in its own
  // spelling, so "None" stays "None".
  std::string lower = file;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (file.starts_with('/') || lower == "none") return file;
  std::array<char, 4096> dir{};
  // When the directory cannot be read, or does not fit the buffer, the relative path is passed on
  // unchanged.
  if (::getcwd(dir.data(), dir.size()) == nullptr) return file;
  return std::string(dir.data()) + "/" + file;
}

void addSshOptions(const sshArgs& args, derivedHost& out) {
  if (!args.configFile.empty()) {
    const std::string file = configFileHere(args.configFile);
    out.host.flags.insert(out.host.flags.end(), {"--ssh-config", file});
    out.display.push_back("    ssh arguments: --ssh-config " + file);
  }
  for (const auto& option : args.options) {
    out.host.flags.insert(out.host.flags.end(), {"--ssh-option", option});
    out.display.push_back("    ssh arguments: --ssh-option " + option);
  }
}

void addFixedOptions(const hostVars& vars, bool local, const sshArgs& args, derivedHost& out) {
  hostInfo& host = out.host;
  const jsonValue* become = find(vars, "ansible_become");
  if (become && ansibleTrue(*become)) {
    host.flags.push_back("--sudo");
    out.display.push_back("    ansible_become: --sudo");
  }
  // An empty or non-string ansible_become_pass falls through to ansible_become_password. The older
  // ansible_sudo_pass is read only if both are absent, so an empty ansible_become_password is
  // enough to keep it out. The password goes into its own field and not into flags, and the
  // display line shows asterisks.
  host.becomePass = nonEmptyString(vars, "ansible_become_pass");
  if (host.becomePass.empty()) host.becomePass = nonEmptyString(vars, "ansible_become_password");
  if (!find(vars, "ansible_become_pass") && !find(vars, "ansible_become_password")) {
    host.becomePass = nonEmptyString(vars, "ansible_sudo_pass");
  }
  if (!host.becomePass.empty()) out.display.push_back("    ansible_become_pass: -E SUDO_PASS=***");
  addBecomeOptions(vars, out);
  // Become options apply to a local run as well, so they are added before this return; port, key
  // and ssh arguments belong to a connection and come after it.
  if (local) return;
  addPort(vars, args, out);
  addKey(vars, out);
  addSshOptions(args, out);
}

// One matching pattern is enough, and an empty list allows nothing. The patterns meet the
// upper-cased name with any _CMD ending already removed.
bool allowed(const std::string& envName, const std::vector<std::string>& allowPatterns) {
  for (const auto& pattern : allowPatterns) {
    if (base::globMatch(pattern, envName)) return true;
  }
  return false;
}

void forward(const std::string& name, const jsonValue& value,
             const std::vector<std::string>& allowPatterns, derivedHost& out) {
  hostInfo& host = out.host;
  std::string envName = upperCase(name);
  // The ending goes before the allow check, so the pattern DEPLOY, not DEPLOY_CMD, lets deploy_cmd
  // through.
  if (envName.ends_with("_CMD")) envName.resize(envName.size() - 4);
  if (!allowed(envName, allowPatterns)) {
    out.display.push_back("    hostvar (skipped, not in allowlist): " + envName);
    return;
  }
  std::string text = formatValue(value);
  // This looks at the name as the inventory spells it: deploy_cmd gives -C, while DEPLOY_CMD and
  // deploy_Cmd lose the ending too but are forwarded as plain values with -E.
  if (name.ends_with("_cmd")) {
    host.flags.insert(host.flags.end(), {"-C", envName + "=" + text});
    out.display.push_back("    hostvar (cmd): " + envName + " <- " + text);
    return;
  }
  host.flags.insert(host.flags.end(), {"-E", envName + "=" + text});
  out.display.push_back("    hostvar: " + envName + "=" +
                        (envName == "SUDO_PASS" ? std::string("***") : text));
}

}  // namespace

// Starts from the inventory name as target, which is all a host without variables gets, then adds
// the fixed options and after them the forwarded variables.
derivedHost deriveHost(const std::string& name, const hostVars* vars,
                       const std::vector<std::string>& allowPatterns) {
  derivedHost out{.host = {.resolved = name, .name = name}};
  if (!vars) return out;
  const bool local = connectsLocally(*vars);
  // The host passed the refusal check, so its ssh arguments translate.
  auto translated = sshArgsOf(*vars, true);
  // A local host gets empty arguments, so nothing from its ssh variables can reach the options.
  const sshArgs args = translated && !local ? *translated : sshArgs{};
  if (local) {
    setLocalTarget(name, out);
  } else {
    setTarget(name, *vars, args, out);
  }
  addFixedOptions(*vars, local, args, out);
  for (const auto& [varName, value] : *vars) {
    // The prefix is matched in lower case only: ansible_extra is passed over here, but ANSIBLE_FOO
    // goes on to the allow list.
    if (varName.starts_with("ansible_")) continue;
    forward(varName, value, allowPatterns, out);
  }
  return out;
}

}  // namespace kestrane
