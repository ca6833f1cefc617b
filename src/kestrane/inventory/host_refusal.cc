#include "kestrane/inventory/host_refusal.h"

#include <set>

#include "base/shell_quote.h"
#include "base/user_name_check.h"
#include "kestrane/inventory/become_flags.h"
#include "kestrane/inventory/config_defaults.h"
#include "kestrane/inventory/format_value.h"
#include "kestrane/inventory/ssh_args.h"

namespace kestrane {

namespace {

// The variables that say who runs the command, where, or how the host is
// reached; each must be plain text (or a number or truth value) as listed.
constexpr const char* kConnectionVariables[] = {"ansible_host",
                                                "ansible_ssh_host",
                                                "ansible_user",
                                                "ansible_ssh_user",
                                                "ansible_port",
                                                "ansible_ssh_port",
                                                "ansible_connection",
                                                "ansible_become",
                                                "ansible_become_user",
                                                "ansible_become_method",
                                                "ansible_become_flags",
                                                "ansible_become_pass",
                                                "ansible_become_password",
                                                "ansible_sudo_pass",
                                                "ansible_private_key_file",
                                                "ansible_ssh_private_key_file",
                                                "ansible_ssh_args",
                                                "ansible_ssh_common_args",
                                                "ansible_ssh_extra_args"};

constexpr const char* kPasswordVariables[] = {"ansible_password", "ansible_ssh_pass"};

const jsonValue* find(const hostVars& vars, const char* name) {
  auto it = vars.find(name);
  return it == vars.end() || it->second.isNull() ? nullptr : &it->second;
}

bool holdsTemplate(const std::string& text) {
  return text.find("{{") != std::string::npos || text.find("{%") != std::string::npos;
}

// "ssh" for "ssh" and for "ansible.builtin.ssh" or "ansible.legacy.ssh".
std::string pluginName(const std::string& name) {
  for (std::string_view prefix : {"ansible.builtin.", "ansible.legacy."}) {
    if (name.starts_with(prefix)) return name.substr(prefix.size());
  }
  return name;
}

// Plain values only: kestrane neither decrypts vaults nor renders templates.
void checkPlain(const hostVars& vars, std::vector<std::string>& reasons) {
  for (const char* name : kConnectionVariables) {
    const jsonValue* v = find(vars, name);
    if (!v) continue;
    if (v->asObject() || v->asArray()) {
      reasons.push_back(std::string(name) +
                        ": not plain text (kestrane does not decrypt vaults or read structures)");
    } else if (const std::string* text = v->asString(); text && holdsTemplate(*text)) {
      reasons.push_back(std::string(name) + ": holds a template (kestrane does not render them)");
    }
  }
}

bool isPlain(const jsonValue& v) {
  const std::string* text = v.asString();
  return !v.asObject() && !v.asArray() && !(text && holdsTemplate(*text));
}

void checkConnection(const hostVars& vars, std::vector<std::string>& reasons) {
  const jsonValue* v = find(vars, "ansible_connection");
  if (!v || !isPlain(*v)) return;
  const std::string* text = v->asString();
  const std::string type = text ? pluginName(*text) : "";
  for (const char* known : {"ssh", "paramiko", "smart", "local"}) {
    if (text && type == known) return;
  }
  reasons.push_back("ansible_connection " + base::goQuote(formatValue(*v)) +
                    ": connection type not supported (only ssh, paramiko, smart and local)");
}

void checkBecome(const hostVars& vars, std::vector<std::string>& reasons) {
  if (const jsonValue* method = find(vars, "ansible_become_method"); method && isPlain(*method)) {
    const std::string* text = method->asString();
    if (!text || pluginName(*text) != "sudo") {
      reasons.push_back("ansible_become_method " + base::goQuote(formatValue(*method)) +
                        ": only sudo is supported");
    }
  }
  if (const jsonValue* user = find(vars, "ansible_become_user"); user && isPlain(*user)) {
    const std::string* name = user->asString();
    if (!name) {
      reasons.push_back("ansible_become_user: not a user name");
    } else if (auto problem = base::userNameProblem(*name); problem && !name->empty()) {
      reasons.push_back("ansible_become_user " + base::goQuote(*name) +
                        ": not a plain user name: " + *problem);
    }
  }
  if (const jsonValue* flags = find(vars, "ansible_become_flags"); flags && isPlain(*flags)) {
    const std::string* text = flags->asString();
    if (!text) {
      reasons.push_back("ansible_become_flags: not a text");
    } else if (auto words = becomeFlagWords(*text); !words) {
      reasons.push_back("ansible_become_flags: " + words.err().message());
    }
  }
}

// What only a connection over ssh reads.
void checkSsh(const hostVars& vars, bool trustCommands,
              const std::map<std::string, std::string>& fromConfig,
              std::vector<std::string>& reasons) {
  for (const char* name : kPasswordVariables) {
    const jsonValue* v = find(vars, name);
    const std::string* text = v ? v->asString() : nullptr;
    if (v && !(text && text->empty())) {
      reasons.push_back(std::string(name) +
                        ": password login is not supported; use a key or an agent");
    }
  }
  for (const char* name :
       {"ansible_ssh_args", "ansible_ssh_common_args", "ansible_ssh_extra_args"}) {
    const jsonValue* v = find(vars, name);
    if (v && !isPlain(*v)) return;  // already refused
  }
  if (auto args = sshArgsOf(vars, trustCommands, fromConfig); !args) {
    reasons.push_back(args.err().message());
  }
}

}  // namespace

std::vector<refusedHost> takeRefused(std::vector<inventoryHost>& found, bool trustCommands) {
  std::vector<refusedHost> refused;
  std::set<std::string> names;
  std::vector<inventoryHost> kept;
  for (auto& host : found) {
    if (names.count(host.name)) continue;
    std::string reason;
    if (host.vars) {
      for (const auto& r : hostRefusals(*host.vars, trustCommands, host.configured)) {
        reason += (reason.empty() ? "" : "; ") + nameSettingSource(host, r);
      }
    }
    if (reason.empty()) {
      kept.push_back(std::move(host));
      continue;
    }
    names.insert(host.name);
    refused.push_back({host.name, std::move(reason)});
  }
  // An earlier entry of a host refused later goes too.
  std::erase_if(kept, [&](const inventoryHost& h) { return names.count(h.name) > 0; });
  found = std::move(kept);
  return refused;
}

bool connectsLocally(const hostVars& vars) {
  const jsonValue* v = find(vars, "ansible_connection");
  const std::string* text = v ? v->asString() : nullptr;
  return text && pluginName(*text) == "local";
}

std::vector<std::string> hostRefusals(const hostVars& vars, bool trustCommands,
                                      const std::map<std::string, std::string>& fromConfig) {
  std::vector<std::string> reasons;
  checkPlain(vars, reasons);
  checkConnection(vars, reasons);
  checkBecome(vars, reasons);
  if (!connectsLocally(vars)) checkSsh(vars, trustCommands, fromConfig, reasons);
  return reasons;
}

base::maybeError checkRefusals(const std::vector<inventoryHost>& found, bool trustCommands) {
  std::string message;
  std::set<std::string> seen;  // a host listed twice is named once
  for (const auto& host : found) {
    if (!host.vars || !seen.insert(host.name).second) continue;
    for (const auto& reason : hostRefusals(*host.vars, trustCommands, host.configured)) {
      if (!message.empty()) message += "; ";
      message +=
          "refused host " + base::goQuote(host.name) + ": " + nameSettingSource(host, reason);
    }
  }
  if (message.empty()) return std::nullopt;
  return base::error(message);
}

}  // namespace kestrane
