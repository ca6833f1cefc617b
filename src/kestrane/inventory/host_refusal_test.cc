#include "kestrane/inventory/host_refusal.h"

#include <gtest/gtest.h>

#include "kestrane/common/test_words.h"
#include "kestrane/inventory/become_flags.h"

namespace kestrane {
namespace {

jsonValue str(std::string s) { return {std::move(s)}; }

TEST(BecomeFlagWords, PassesSudosOwnSwitchesAndRefusesWhatChangesTheCommand) {
  for (const char* fine : {"", "-H", "-H -S -n", "-HSn", "-p 'Password: '", "-ppw -E",
                           "--preserve-env --set-home", "-r role -t type"}) {
    auto words = becomeFlagWords(fine);
    EXPECT_TRUE(words) << fine << ": " << words.err().message();
  }
  EXPECT_EQ(show(*becomeFlagWords("-H -p 'a b'")), "[-H][-p][a b]");
  for (const char* bad : {"-u",
                          "-u root",
                          "-Hu",
                          "-g wheel",
                          "-s",
                          "-i",
                          "-e",
                          "--",
                          "-C 3",
                          "-D /",
                          "-R /",
                          "-T 5",
                          "--user=x",
                          "--us=x",
                          "--login",
                          "--shell",
                          "--chroot=/",
                          "--chdir=/",
                          "--close-from=3",
                          "--command-timeout=1",
                          "--edit",
                          "-l",
                          "-v",
                          "-K",
                          "-H /bin/sh",
                          "-"}) {
    auto words = becomeFlagWords(bad);
    EXPECT_FALSE(words) << bad;
  }
  EXPECT_EQ(becomeFlagWords("-H -u root").err().message(),
            "\"-u\" would let sudo run something other than zembo's command");
  // A value inside a group ends the group: "-pu" prompts with "u".
  EXPECT_TRUE(becomeFlagWords("-pu"));
}

TEST(HostRefusals, NameTheVariableAndTheReason) {
  struct testCase {
    std::string name;
    hostVars vars;
    std::vector<std::string> want;
  };
  const jsonValue vault = {jsonObject{{"__ansible_vault", str("$ANSIBLE_VAULT;1.1;AES256")}}};
  const std::vector<testCase> cases = {
      {"plain ssh host",
       {{"ansible_host", str("10.0.0.5")},
        {"ansible_connection", str("ssh")},
        {"ansible_become_method", str("sudo")},
        {"ansible_become_flags", str("-H")},
        {"ansible_ssh_common_args", str("-o StrictHostKeyChecking=no")},
        {"ansible_password", str("")}},
       {}},
      {"su",
       {{"ansible_become_method", str("su")}},
       {"ansible_become_method \"su\": only sudo is supported"}},
      {"builtin sudo", {{"ansible_become_method", str("ansible.builtin.sudo")}}, {}},
      {"docker",
       {{"ansible_connection", str("community.docker.docker")}},
       {"ansible_connection \"community.docker.docker\": connection type not supported (only "
        "ssh, paramiko, smart and local)"}},
      {"vaulted password",
       {{"ansible_become_pass", vault}},
       {"ansible_become_pass: not plain text (kestrane does not decrypt vaults or read "
        "structures)"}},
      {"templated address",
       {{"ansible_host", str("{{ inventory_hostname }}.lan")}},
       {"ansible_host: holds a template (kestrane does not render them)"}},
      {"password login",
       {{"ansible_ssh_pass", str("pw")}, {"ansible_password", vault}},
       {"ansible_password: password login is not supported; use a key or an agent",
        "ansible_ssh_pass: password login is not supported; use a key or an agent"}},
      {"proxy command",
       {{"ansible_ssh_extra_args", str("-o ProxyCommand='nc %h %p'")}},
       {"ansible_ssh_extra_args: ProxyCommand runs a command on this machine (allowed only with "
        "--trust-inventory-commands)"}},
      {"local ignores what ssh would read",
       {{"ansible_connection", str("local")},
        {"ansible_password", str("pw")},
        {"ansible_ssh_common_args", str("-C")}},
       {}},
      {"become user that would widen the ACL",
       {{"ansible_become_user", str("app:rwx,o:")}},
       {"ansible_become_user \"app:rwx,o:\": not a plain user name: holds \":\""}},
      {"become user with a comma, a blank, a line break",
       {{"ansible_become_user", str("app,o")}},
       {"ansible_become_user \"app,o\": not a plain user name: holds \",\""}},
      {"become user with a blank",
       {{"ansible_become_user", str("a b")}},
       {"ansible_become_user \"a b\": not a plain user name: holds a blank"}},
      {"become user with a line break",
       {{"ansible_become_user", str("app\nroot")}},
       {"ansible_become_user \"app\\nroot\": not a plain user name: holds a control character"}},
      {"plain become users", {{"ansible_become_user", str("pg-admin.1@corp")}}, {}},
      {"empty become user: sudo's default", {{"ansible_become_user", str("")}}, {}},
      {"forbidden flag",
       {{"ansible_become_flags", str("-H -i")}},
       {"ansible_become_flags: \"-i\" would let sudo run something other than zembo's command"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(hostRefusals(c.vars, false)), show(c.want)) << c.name;
  }
  hostVars proxy = {{"ansible_ssh_common_args", str("-o ProxyCommand=x")}};
  EXPECT_TRUE(hostRefusals(proxy, true).empty());
}

TEST(CheckRefusals, OneErrorNamesEveryRefusedHostOnce) {
  std::vector<inventoryHost> found = {
      {"web1", hostVars{{"ansible_become_method", str("su")}}},
      {"web2", hostVars{{"ansible_host", str("10.0.0.6")}}},
      {"db1", hostVars{{"ansible_connection", str("docker")}}},
      {"web1", hostVars{{"ansible_become_method", str("su")}}},
      {"bare", std::nullopt},
  };
  auto err = checkRefusals(found, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "refused host \"web1\": ansible_become_method \"su\": only sudo is supported; "
            "refused host \"db1\": ansible_connection \"docker\": connection type not supported "
            "(only ssh, paramiko, smart and local)");
  EXPECT_FALSE(checkRefusals({found[1], found[4]}, false));
}

TEST(TakeRefused, TakesOutEachRefusedHostOnceWithAllItsReasonsAndKeepsTheRest) {
  std::vector<inventoryHost> found = {
      {"web1", hostVars{{"ansible_host", str("10.0.0.5")}}},
      {"db1", hostVars{{"ansible_connection", str("winrm")}, {"ansible_password", str("pw")}}},
      {"web2", std::nullopt},
      {"db1", hostVars{{"ansible_connection", str("winrm")}}},
      {"cfg",
       hostVars{{"ansible_become_method", str("su")}},
       {{"ansible_become_method", "ANSIBLE_BECOME_METHOD"}}},
  };
  auto refused = takeRefused(found, false);
  std::string names;
  for (const auto& h : found) names += h.name + " ";
  EXPECT_EQ(names, "web1 web2 ");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].name, "db1");
  EXPECT_EQ(refused[0].reason,
            "ansible_connection \"winrm\": connection type not supported (only ssh, paramiko, "
            "smart and local); ansible_password: password login is not supported; use a key or "
            "an agent");
  EXPECT_EQ(refused[1].name, "cfg");
  EXPECT_EQ(refused[1].reason, "ANSIBLE_BECOME_METHOD \"su\": only sudo is supported");
}

}  // namespace
}  // namespace kestrane
