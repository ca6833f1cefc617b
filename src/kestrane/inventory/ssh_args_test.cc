#include "kestrane/inventory/ssh_args.h"

#include <gtest/gtest.h>

#include "kestrane/common/test_words.h"
#include "kestrane/inventory/shell_words.h"

namespace kestrane {
namespace {

TEST(SplitShellWords, QuotesAsAnsibleSplitsThem) {
  struct testCase {
    std::string text, want;
  };
  const std::vector<testCase> cases = {
      {"", ""},
      {"  -o  A=1\t-J\nb ", "[-o][A=1][-J][b]"},
      {"-o 'ProxyJump=a b' -J\\ x", "[-o][ProxyJump=a b][-J x]"},
      {R"(x"a\"b\c"'y')", R"([xa"b\cy])"},
      {"''", "[]"},
      {"a#b #c", "[a#b][#c]"},
  };
  for (const auto& c : cases) {
    auto words = splitShellWords(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_EQ(show(*words), c.want) << c.text;
  }
  for (const char* bad : {"-o 'x", "\"x", "x\\"}) EXPECT_FALSE(splitShellWords(bad)) << bad;
}

TEST(TranslateSshArgs, TakesTheFourFormsAndNothingElse) {
  struct testCase {
    std::string text;
    bool trusted;
    std::string wantOptions, wantPort, wantUser, wantError;
  };
  const std::vector<testCase> cases = {
      {"-o StrictHostKeyChecking=no -oUser=x -o 'Compression yes' -o 'ConnectTimeout = 5'", false,
       "[StrictHostKeyChecking=no][User=x][Compression=yes][ConnectTimeout=5]", "", "", ""},
      {"-o 'A = b'", true, "[A=b]", "", "", ""},
      {"-J bastion -Jjump@b2:2222,b3", false, "[ProxyJump=bastion][ProxyJump=jump@b2:2222,b3]", "",
       "", ""},
      {"-p 2222 -l deploy -p2200 -lother", false, "", "2200", "other", ""},
      {"-C -4 -6", false, "[Compression=yes][AddressFamily=inet][AddressFamily=inet6]", "", "", ""},
      {"-A", false, "", "", "", "\"-A\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)"},
      {"-Cv", false, "", "", "", "\"-Cv\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)"},
      {"-i /k", false, "", "", "", "\"-i\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)"},
      {"web1", false, "", "", "", "\"web1\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)"},
      {"-o", false, "", "", "", "\"-o\" needs a value"},
      {"-p x22", false, "", "", "", "-p \"x22\" is not a port"},
      {"-p 0", true, "", "", "", "-p \"0\" is not a port"},
      {"-l '$USER'", true, "", "", "", "-l \"$USER\" is not a plain user name"},
      {"-l -oProxyCommand=x", true, "", "", "", "-l \"-oProxyCommand=x\" is not a plain user name"},
      {"-J 'a,-oProxyCommand=x'", true, "", "", "",
       "ProxyJump \"a,-oProxyCommand=x\" is not a list of hosts"},
      {"-o 'SendEnv=*'", false, "", "", "",
       "SendEnv is not among the ssh options an inventory may set (allowed only with "
       "--trust-inventory-commands)"},
      {"-o '\"ProxyCommand\" touch /tmp/x'", true, "", "", "",
       "-o \"\\\"ProxyCommand\\\" touch /tmp/x\": a quote in ssh option ProxyCommand (refused "
       "even with --trust-inventory-commands)"},
      {"-J -oProxyCommand=x", false, "", "", "",
       "ProxyJump \"-oProxyCommand=x\" is not a list of hosts"},
      {"-J 'a;touch /tmp/x'", true, "", "", "",
       "ProxyJump \"a;touch /tmp/x\" is not a list of hosts"},
      {"-o ProxyCommand='nc %h %p'", false, "", "", "",
       "ProxyCommand runs a command on this machine (allowed only with "
       "--trust-inventory-commands)"},
      {"-o proxycommand=x", false, "", "", "",
       "proxycommand runs a command on this machine (allowed only with "
       "--trust-inventory-commands)"},
      {"-oLocalCommand=x", false, "", "", "",
       "LocalCommand runs a command on this machine (allowed only with "
       "--trust-inventory-commands)"},
      {"-o 'KnownHostsCommand x'", false, "", "", "",
       "KnownHostsCommand runs a command on this machine (allowed only with "
       "--trust-inventory-commands)"},
      {"-o PermitLocalCommand=yes -o Match=all", true, "[PermitLocalCommand=yes][Match=all]", "",
       "", ""},
      {"-o ProxyCommand='nc %h %p'", true, "[ProxyCommand=nc %h %p]", "", "", ""},
  };
  for (const auto& c : cases) {
    auto words = splitShellWords(c.text);
    ASSERT_TRUE(words) << c.text;
    auto got = translateSshArgs(*words, c.trusted);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.err().message(), c.wantError) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.err().message();
    EXPECT_EQ(show(got->options), c.wantOptions) << c.text;
    EXPECT_EQ(got->port, c.wantPort) << c.text;
    EXPECT_EQ(got->user, c.wantUser) << c.text;
  }
}

TEST(SshArgsOf, JoinsTheVariablesInAnsiblesOrderAndNamesTheFailingOne) {
  hostVars vars = {{"ansible_ssh_extra_args", {std::string("-o ConnectTimeout=2 -p 2")}},
                   {"ansible_ssh_common_args", {std::string("-o ConnectionAttempts=1 -p 1")}}};
  auto args = sshArgsOf(vars, false);
  ASSERT_TRUE(args) << args.err().message();
  EXPECT_EQ(show(args->options), "[ConnectionAttempts=1][ConnectTimeout=2]");
  EXPECT_EQ(args->port, "1");  // ssh keeps the first one
  vars["ansible_ssh_extra_args"] = {std::string("-o 'x")};
  EXPECT_EQ(sshArgsOf(vars, false).err().message(),
            "ansible_ssh_extra_args: cannot split: no closing quotation");
  vars["ansible_ssh_extra_args"] = {std::string("-o ForwardAgent=yes")};
  EXPECT_EQ(sshArgsOf(vars, false).err().message(),
            "ansible_ssh_extra_args: ForwardAgent is not among the ssh options an inventory may "
            "set (allowed only with --trust-inventory-commands)");
  vars["ansible_ssh_extra_args"] = {std::string("-X")};
  EXPECT_EQ(sshArgsOf(vars, false).err().message(),
            "ansible_ssh_extra_args: \"-X\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)");
}

// An ssh configuration file can run commands here: the operator's Ansible
// configuration may name one, an inventory only under trusted commands.
TEST(SshArgsOf, TakesAConfigurationFileFromTheOperatorsSettingsOnly) {
  hostVars vars = {{"ansible_ssh_args", {std::string("-F ssh.cfg -o Compression=yes")}},
                   {"ansible_ssh_extra_args", {std::string("-o ConnectTimeout=2")}}};
  const std::map<std::string, std::string> fromConfig = {
      {"ansible_ssh_args", "/p/ansible.cfg ssh_args"}};
  auto args = sshArgsOf(vars, false, fromConfig);
  ASSERT_TRUE(args) << args.err().message();
  EXPECT_EQ(args->configFile, "ssh.cfg");
  EXPECT_EQ(show(args->options), "[Compression=yes][ConnectTimeout=2]");
  EXPECT_EQ(sshArgsOf(vars, true)->configFile, "ssh.cfg");
  EXPECT_EQ(sshArgsOf(vars, false).err().message(),
            "ansible_ssh_args: \"-F\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)");
  // ssh reads the last -F, here of the extra arguments, which come last.
  vars["ansible_ssh_extra_args"] = {std::string("-F last.cfg")};
  auto both = fromConfig;
  both["ansible_ssh_extra_args"] = "ANSIBLE_SSH_EXTRA_ARGS";
  EXPECT_EQ(sshArgsOf(vars, false, both)->configFile, "last.cfg");
  // The configuration names ssh_args; the inventory's own extra arguments still may not.
  vars["ansible_ssh_extra_args"] = {std::string("-F/tmp/planted")};
  EXPECT_EQ(sshArgsOf(vars, false, fromConfig).err().message(),
            "ansible_ssh_extra_args: \"-F/tmp/planted\" is not supported (only -o, -J, -p, -l, "
            "-C, -4 and -6)");
  struct testCase {
    std::string text, wantFile, wantError;
  };
  const std::vector<testCase> cases = {
      {"-F a.cfg -F /b.cfg", "/b.cfg", ""},  // ssh reads the last one
      {"'-F/etc/ssh cfg'", "/etc/ssh cfg", ""},
      {"-F none", "none", ""},
      {"-F", "", "\"-F\" needs a value"},
      {"-F -oProxyCommand=x", "", "-F \"-oProxyCommand=x\" is not a plain file name"},
      {"-F ''", "", "-F \"\" is not a plain file name"},
      {"-F 'a\nb'", "", "-F \"a\\nb\" is not a plain file name"},
  };
  for (const auto& c : cases) {
    auto got = sshArgsFromText("ssh_args", c.text, false, configFileUse::allowed);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.err().message(), "ssh_args: " + c.wantError) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.err().message();
    EXPECT_EQ(got->configFile, c.wantFile) << c.text;
  }
}

TEST(SshArgsFromText, NamesItsSourceAndKeepsTheFirstPortAndUser) {
  auto args = sshArgsFromText("ssh_common_args", "-o Port=2 -p 1 -l a", false);
  ASSERT_TRUE(args) << args.err().message();
  sshArgs all;
  appendSshArgs(all, *args);
  appendSshArgs(all,
                *sshArgsFromWords("ssh_extra_args", {"-o", "User=b", "-p", "3", "-lc"}, false));
  EXPECT_EQ(show(all.options), "[Port=2][User=b]");
  EXPECT_EQ(all.port, "1");
  EXPECT_EQ(all.user, "a");
  EXPECT_EQ(sshArgsFromText("ssh_args", "-o 'x", false).err().message(),
            "ssh_args: cannot split: no closing quotation");
  EXPECT_EQ(sshArgsFromWords("ssh_args", {"-oLocalCommand\n=x"}, true).err().message(),
            "ssh_args: -o \"LocalCommand\\n=x\": a control character in ssh option LocalCommand "
            "(refused even with --trust-inventory-commands)");
}

}  // namespace
}  // namespace kestrane
