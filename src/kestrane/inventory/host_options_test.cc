/*
 * Runs deriveHost on small sets of variables and compares the target, the flags in their exact
 * order, the become password and the verbose lines. The flags are joined into one bracketed
 * string, so a missing, extra or reordered word fails the comparison. The tables go from
 * connection variables through become and ssh arguments to forwarded variables. The last tests
 * cover the order between fixed and forwarded options, a host without variables, and the masking
 * of passwords.
 */
#include "kestrane/inventory/host_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrane {
namespace {

jsonValue str(std::string s) { return {std::move(s)}; }
jsonValue num(double d) { return {d}; }

// A relative ssh configuration file is made absolute against the working directory, so the wanted
// text has to be built from that same directory at run time.
std::string here() {
  char dir[4096];
  return ::getcwd(dir, sizeof dir) ? dir : "";
}

// The brackets show where each word ends: {"-p", "a b"} gives "[-p][a b]", which differs from
// three separate words. An empty list gives an empty string.
std::string show(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& s : w) out += "[" + s + "]";
  return out;
}

// Covers which type each variable must have and which name wins. A value of the wrong type adds
// nothing, yet its presence still hides the older name: ansible_port as the text "22" leaves
// ansible_ssh_port 2200 unused.
TEST(DeriveHost, MapsConnectionVariablesByTypeOnly) {
  struct testCase {
    std::string name;
    hostVars vars;
    std::string wantTarget, wantFlags, wantPass;
  };
  // Two cases show how empty differs from absent. An empty address and user still count, and leave
  // just the "@" between them. An empty ansible_become_pass gives way to ansible_become_password,
  // but not to ansible_sudo_pass.
  const std::vector<testCase> cases = {
      {"address and user",
       {{"ansible_host", str("10.0.0.5")}, {"ansible_user", str("deploy")}},
       "deploy@10.0.0.5",
       "",
       ""},
      {"user alone", {{"ansible_user", str("deploy")}}, "deploy@web1", "", ""},
      {"empty address and user",
       {{"ansible_host", str("")}, {"ansible_user", str("")}},
       "@",
       "",
       ""},
      {"numbers are not addresses",
       {{"ansible_host", num(1)}, {"ansible_user", num(2)}},
       "web1",
       "",
       ""},
      {"every fixed option",
       {{"ansible_become", {true}},
        {"ansible_become_pass", str("pw")},
        {"ansible_port", num(22.9)},
        {"ansible_ssh_private_key_file", str("/k/id")}},
       "web1",
       "[--sudo][--port][22][--identity][/k/id]",
       "pw"},
      {"second password name",
       {{"ansible_become_pass", str("")}, {"ansible_become_password", str("pw2")}},
       "web1",
       "",
       "pw2"},
      {"wrong types ignored",
       {{"ansible_become", {jsonArray{{true}}}},
        {"ansible_port", str("22")},
        {"ansible_become_pass", num(5)},
        {"ansible_ssh_private_key_file", str("")}},
       "web1",
       "",
       ""},
      {"negative port truncated toward zero",
       {{"ansible_port", num(-3.7)}},
       "web1",
       "[--port][-3]",
       ""},
      {"port beyond 64 bits ignored", {{"ansible_port", num(1e30)}}, "web1", "", ""},
      {"become false", {{"ansible_become", {false}}}, "web1", "", ""},
      {"older names where the current ones are absent",
       {{"ansible_ssh_host", str("10.0.0.7")},
        {"ansible_ssh_user", str("old")},
        {"ansible_ssh_port", num(2200)},
        {"ansible_sudo_pass", str("pw3")}},
       "old@10.0.0.7",
       "[--port][2200]",
       "pw3"},
      {"current names win, even when of the wrong type or empty",
       {{"ansible_host", num(1)},
        {"ansible_ssh_host", str("10.0.0.7")},
        {"ansible_user", str("new")},
        {"ansible_ssh_user", str("old")},
        {"ansible_port", str("22")},
        {"ansible_ssh_port", num(2200)},
        {"ansible_become_pass", str("")},
        {"ansible_sudo_pass", str("pw3")}},
       "new@web1",
       "",
       ""},
      {"the older password name behind the second current one",
       {{"ansible_become_password", str("")}, {"ansible_sudo_pass", str("pw3")}},
       "web1",
       "",
       ""},
  };
  for (const auto& c : cases) {
    // With an empty allow list nothing can be forwarded, so the flags hold fixed options alone.
    hostInfo h = deriveHost("web1", &c.vars, {}).host;
    EXPECT_EQ(h.resolved, c.wantTarget) << c.name;
    EXPECT_EQ(show(h.flags), c.wantFlags) << c.name;
    EXPECT_EQ(h.becomePass, c.wantPass) << c.name;
  }
}

// Covers options made of several words and the precedence between variables and ssh arguments. In
// "-J bastion -p 2200 -l deploy" the -l ends up in the target, the -p becomes --port, and only the
// -J is left as an ssh option, written ProxyJump=bastion.
TEST(DeriveHost, HonoursBecomeUserFlagsLocalKeysAndSshArguments) {
  struct testCase {
    std::string name;
    hostVars vars;
    std::string wantTarget, wantFlags;
  };
  // The wanted order follows the code: become options, port, key, configuration file, then the
  // other ssh options, with those of ansible_ssh_common_args ahead of those of
  // ansible_ssh_extra_args. Of two -F files the later one wins across the variables, so ssh.cfg
  // replaces /etc/first.cfg.
  const std::vector<testCase> cases = {
      {"become user and flags",
       {{"ansible_become", {true}},
        {"ansible_become_user", str("pgadmin")},
        {"ansible_become_flags", str("-H -p 'a b'")}},
       "web1",
       "[--sudo][--sudo-user][pgadmin][--sudo-flag][-H][--sudo-flag][-p][--sudo-flag][a b]"},
      {"local ignores address, user, port, key and ssh arguments",
       {{"ansible_connection", str("local")},
        {"ansible_host", str("127.0.0.1")},
        {"ansible_user", str("deploy")},
        {"ansible_port", num(2222)},
        {"ansible_private_key_file", str("/k")},
        {"ansible_ssh_common_args", str("-J b")},
        {"ansible_become", {true}}},
       "localhost",
       "[--sudo]"},
      {"newer key name first",
       {{"ansible_private_key_file", str("/new")}, {"ansible_ssh_private_key_file", str("/old")}},
       "web1",
       "[--identity][/new]"},
      {"newer key name alone",
       {{"ansible_private_key_file", str("/new")}},
       "web1",
       "[--identity][/new]"},
      {"ssh arguments",
       {{"ansible_host", str("10.0.0.5")},
        {"ansible_ssh_common_args", str("-J bastion -p 2200 -l deploy")},
        {"ansible_ssh_extra_args", str("-o Compression=yes")}},
       "deploy@10.0.0.5",
       "[--port][2200][--ssh-option][ProxyJump=bastion][--ssh-option][Compression=yes]"},
      {"an ssh configuration file, the last one, taken where this run stands",
       {{"ansible_ssh_args", str("-F /etc/first.cfg")},
        {"ansible_ssh_common_args", str("-Fssh.cfg")}},
       "web1",
       "[--ssh-config][" + here() + "/ssh.cfg]"},
      {"ssh's own none and a whole path stay as they are",
       {{"ansible_ssh_args", str("-F /etc/a.cfg")}, {"ansible_ssh_extra_args", str("-F None")}},
       "web1",
       "[--ssh-config][None]"},
      {"ansible_port and ansible_user win over -p and -l",
       {{"ansible_user", str("u")},
        {"ansible_port", num(22)},
        {"ansible_ssh_common_args", str("-p 2200 -l deploy")}},
       "u@web1",
       "[--port][22]"},
  };
  for (const auto& c : cases) {
    hostInfo h = deriveHost("web1", &c.vars, {}).host;
    EXPECT_EQ(h.resolved, c.wantTarget) << c.name;
    EXPECT_EQ(show(h.flags), c.wantFlags) << c.name;
  }
}

TEST(DeriveHost, BecomeIsTrueWhereAnsibleTakesItSo) {
  // Letter case and surrounding blanks do not matter for texts, as "ON" and " yes " show.
  const std::vector<jsonValue> yes = {{true},    num(1),   num(1.0),    str("y"),    str("Yes"),
                                      str("ON"), str("1"), str("true"), str("True"), str("TRUE"),
                                      str("t"),  str("T"), str(" yes ")};
  // The near misses matter most: the number 2, the text "1.0", and "yess" and "tr", which would
  // pass if the words were compared by prefix. The empty value {} is a null, present but not true.
  const std::vector<jsonValue> no = {{false},        {},
                                     num(0),         num(2),
                                     num(1.5),       str(""),
                                     str("no"),      str("false"),
                                     str("0"),       str("yess"),
                                     str("tr"),      str("1.0"),
                                     str("enabled"), {jsonArray{{true}}}};
  for (const auto& v : yes) {
    hostVars vars = {{"ansible_become", v}};
    // A true value adds --sudo and nothing else, and the value is printed as JSON on failure to
    // tell the number 1 from the text "1".
    EXPECT_EQ(show(deriveHost("web1", &vars, {}).host.flags), "[--sudo]") << toJson(v);
  }
  for (const auto& v : no) {
    hostVars vars = {{"ansible_become", v}};
    EXPECT_EQ(show(deriveHost("web1", &vars, {}).host.flags), "") << toJson(v);
  }
}

// Here the allow list varies. Patterns are written in upper case because they are matched against
// the environment name, not the inventory's spelling: FOO_* lets foo_bar through as FOO_BAR.
TEST(DeriveHost, ForwardsAllowedVariablesOnly) {
  struct testCase {
    std::string name;
    std::vector<std::string> allow;
    hostVars vars;
    std::string wantFlags;
  };
  // Two variables may share one environment name. DB_URL and db_url are both forwarded, the
  // upper-case one first because it sorts first, and neither replaces the other. A malformed
  // pattern such as "[A" matches nothing and does not stop "B" after it from working.
  const std::vector<testCase> cases = {
      {"prefix glob", {"FOO_*"}, {{"foo_bar", num(1)}, {"other", num(2)}}, "[-E][FOO_BAR=1]"},
      {"lower _cmd runs locally",
       {"DEPLOY"},
       {{"deploy_cmd", str("git rev-parse HEAD")}},
       "[-C][DEPLOY=git rev-parse HEAD]"},
      {"upper _CMD is a value", {"DEPLOY"}, {{"DEPLOY_CMD", str("x")}}, "[-E][DEPLOY=x]"},
      {"mixed _Cmd is a value", {"DEPLOY"}, {{"deploy_Cmd", str("x")}}, "[-E][DEPLOY=x]"},
      {"null is empty", {"E"}, {{"e", {}}}, "[-E][E=]"},
      {"same name twice",
       {"DB_URL"},
       {{"DB_URL", str("a")}, {"db_url", str("b")}},
       "[-E][DB_URL=a][-E][DB_URL=b]"},
      {"ansible_ passed over, ANSIBLE_ not",
       {"ANSIBLE_*"},
       {{"ansible_extra", num(1)}, {"ANSIBLE_FOO", num(2)}},
       "[-E][ANSIBLE_FOO=2]"},
      {"double star matches anything without slash",
       {"**"},
       {{"a", num(1)}, {"a/b", num(2)}},
       "[-E][A=1]"},
      {"malformed pattern matches nothing",
       {"[A", "B"},
       {{"a", num(1)}, {"b", num(2)}},
       "[-E][B=2]"},
      {"array and object values",
       {"L", "O"},
       {{"l", {jsonArray{str("a"), str("b")}}}, {"o", {jsonObject{{"k", str("<")}}}}},
       "[-E][L=a\nb][-E][O={\"k\":\"\\u003c\"}]"},
      {"no allow list", {}, {{"foo", num(1)}}, ""},
  };
  for (const auto& c : cases) {
    hostInfo h = deriveHost("web1", &c.vars, c.allow).host;
    EXPECT_EQ(show(h.flags), c.wantFlags) << c.name;
  }
}

TEST(DeriveHost, FixedOptionsComeBeforeForwardedOnesAndNoVariablesMeansNoOptions) {
  // The name aaa sorts before both ansible_ names, so its place at the end shows that forwarding
  // starts only after the fixed options are complete.
  hostVars vars = {{"aaa", num(1)}, {"ansible_port", num(2222)}, {"ansible_become", {true}}};
  hostInfo h = deriveHost("web1", &vars, {"AAA"}).host;
  EXPECT_EQ(show(h.flags), "[--sudo][--port][2222][-E][AAA=1]");

  // Null variables return early: even the pattern "*" finds nothing to forward, and the target is
  // the plain inventory name.
  hostInfo none = deriveHost("web1", nullptr, {"*"}).host;
  EXPECT_EQ(none.resolved, "web1");
  EXPECT_FALSE(none.hasOwnOptions());
}

TEST(DeriveHost, SaysWhereEachOptionCameFromWithoutShowingPasswords) {
  // Two passwords arrive by different ways, one through the become variable and one as a forwarded
  // variable named SUDO_PASS, and both must show as asterisks.
  hostVars vars = {{"ansible_host", str("10.0.0.5")},
                   {"ansible_become_pass", str("pw")},
                   {"sudo_pass", str("pw2")},
                   {"other", num(1)}};
  derivedHost d = deriveHost("web1", &vars, {"SUDO_PASS"});
  // The lines come in the order of the work: target, become password, then the other variables by
  // name, so "other" stands before "sudo_pass". A variable that the allow list leaves out is still
  // reported, by name and without its value.
  EXPECT_EQ(show(d.display),
            "[  web1 -> 10.0.0.5][    ansible_become_pass: -E SUDO_PASS=***]"
            "[    hostvar (skipped, not in allowlist): OTHER][    hostvar: SUDO_PASS=***]");
  EXPECT_TRUE(deriveHost("web1", nullptr, {}).display.empty());
}

}  // namespace
}  // namespace kestrane
