/*
 * Runs checkSshOption and sshKeyword over tables of option texts and compares whole results: the
 * KEY=VALUE string on success, the full message on refusal. The three CheckSshOption tests follow
 * the order in which that function decides: spelling first, then whether the key is listed, then
 * either the value's form or the trust flag. A refusal by spelling or by value form must come out
 * the same with trust on and off, so those tests loop over both settings. The last test calls
 * sshKeyword directly, since refusal messages take the option's name from it.
 */
#include "kestrane/inventory/ssh_option_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane {
namespace {

// Ending that refusedSpelling adds. The rows for a malformed or absent name go without it, because
// readOption builds those messages itself.
const std::string kEven = " (refused even with --trust-inventory-commands)";
// Ending that offList adds, which is reached only for an unlisted key with trustCommands false.
const std::string kOnlyTrusted = " (allowed only with --trust-inventory-commands)";

// A text ssh reads otherwise than it stands is refused whether commands are
// trusted or not, and the message names the key as ssh reads it.
TEST(CheckSshOption, RefusesWhatSshReadsOtherwiseWhateverIsTrusted) {
  struct testCase {
    std::string text, wantError;
  };
  // When a text has several problems, the first one spellingProblem looks for is named: control
  // character, quote, backslash, then leading blank. An unclosed quote gives sshKeyword no name,
  // so that row lacks "in ssh option ...". In "Port = =22" the blanks and one "=" are skipped,
  // which leaves the value "=22", and its leading "=" is the second one reported.
  const std::vector<testCase> cases = {
      {"\"ProxyCommand\" touch /tmp/x",
       R"(-o "\"ProxyCommand\" touch /tmp/x": a quote in ssh option ProxyCommand)" + kEven},
      {"Proxy\"Command\" touch /tmp/x",
       R"(-o "Proxy\"Command\" touch /tmp/x": a quote in ssh option ProxyCommand)" + kEven},
      {"\"KnownHostsCommand\" /bin/echo k",
       R"(-o "\"KnownHostsCommand\" /bin/echo k": a quote in ssh option KnownHostsCommand)" +
           kEven},
      {"\"ProxyCommand touch /tmp/x", R"(-o "\"ProxyCommand touch /tmp/x": a quote)" + kEven},
      {"ProxyCommand\n=touch /tmp/x",
       R"(-o "ProxyCommand\n=touch /tmp/x": a control character in ssh option ProxyCommand)" +
           kEven},
      {"ProxyCommand\r=touch /tmp/x",
       R"(-o "ProxyCommand\r=touch /tmp/x": a control character in ssh option ProxyCommand)" +
           kEven},
      {"PermitLocalCommand\n=yes",
       R"(-o "PermitLocalCommand\n=yes": a control character in ssh option PermitLocalCommand)" +
           kEven},
      {"LocalCommand\n=touch /tmp/x",
       R"(-o "LocalCommand\n=touch /tmp/x": a control character in ssh option LocalCommand)" +
           kEven},
      {"ProxyCommand\t touch",
       R"(-o "ProxyCommand\t touch": a control character in ssh option ProxyCommand)" + kEven},
      {"ConnectTimeout=5\n",
       R"(-o "ConnectTimeout=5\n": a control character in ssh option ConnectTimeout)" + kEven},
      {"User=a'b", R"(-o "User=a'b": a quote in ssh option User)" + kEven},
      {"User=a\\b", R"(-o "User=a\\b": a backslash in ssh option User)" + kEven},
      {" ProxyCommand=touch /tmp/x",
       R"(-o " ProxyCommand=touch /tmp/x": a blank before the name in ssh option ProxyCommand)" +
           kEven},
      {"ProxyCommand==touch /tmp/x",
       R"(-o "ProxyCommand==touch /tmp/x": a second "=" in ssh option ProxyCommand)" + kEven},
      {"Port = =22", R"(-o "Port = =22": a second "=" in ssh option Port)" + kEven},
      {"Pro;xy=1", R"(-o "Pro;xy=1": "Pro;xy" is not an ssh option name)"},
      {"", R"(-o "" names no option)"},
      {"=22", R"(-o "=22" names no option)"},
  };
  for (const auto& c : cases) {
    // readOption runs before trustCommands is looked at, so both settings must give the identical
    // message.
    for (bool trusted : {false, true}) {
      auto got = checkSshOption(c.text, trusted);
      // ASSERT leaves the test here if a text is accepted, so err() below is read only from a
      // refusal.
      ASSERT_FALSE(got) << c.text << " trusted " << trusted;
      EXPECT_EQ(got.err().message(), c.wantError) << c.text << " trusted " << trusted;
    }
  }
}

// Off the list: taken as written only when commands are trusted.
TEST(CheckSshOption, KeysOffTheListNeedTrustInAnyLetterCase) {
  // Each row is checked twice: wantError is the message without trust, wantTrusted the string
  // returned with it.
  struct testCase {
    std::string text, wantTrusted, wantError;
  };
  // The key keeps the letter case it was given in both results, so "PROXYcommand nc %h %p" becomes
  // "PROXYcommand=nc %h %p" although runsLocalCode compares in lower case. Only the first
  // separator is rewritten; blanks inside the value stay, as in "RemoteForward=/tmp/r /run/s". The
  // wording differs by key: those in runsLocalCode's list "run a command", the others are "not
  // among the ssh options".
  const std::vector<testCase> cases = {
      {"ProxyCommand=nc %h %p", "ProxyCommand=nc %h %p",
       "ProxyCommand runs a command on this machine" + kOnlyTrusted},
      {"PROXYcommand nc %h %p", "PROXYcommand=nc %h %p",
       "PROXYcommand runs a command on this machine" + kOnlyTrusted},
      {"RemoteCommand=id", "RemoteCommand=id",
       "RemoteCommand runs a command on this machine" + kOnlyTrusted},
      {"UserKnownHostsFile=~user/.bashrc", "UserKnownHostsFile=~user/.bashrc",
       "UserKnownHostsFile is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"HostKeyAlias=restrict", "HostKeyAlias=restrict",
       "HostKeyAlias is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"HashKnownHosts=no", "HashKnownHosts=no",
       "HashKnownHosts is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"StreamLocalBindUnlink=yes", "StreamLocalBindUnlink=yes",
       "StreamLocalBindUnlink is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"LocalForward /tmp/s 127.0.0.1:22", "LocalForward=/tmp/s 127.0.0.1:22",
       "LocalForward is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"RemoteForward=/tmp/r /run/s", "RemoteForward=/tmp/r /run/s",
       "RemoteForward is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"sendenv=*", "sendenv=*",
       "sendenv is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"ForwardAgent=yes", "ForwardAgent=yes",
       "ForwardAgent is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"IdentityAgent=/tmp/agent", "IdentityAgent=/tmp/agent",
       "IdentityAgent is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"ControlPath=/tmp/c", "ControlPath=/tmp/c",
       "ControlPath is not among the ssh options an inventory may set" + kOnlyTrusted},
      {"HostName=elsewhere", "HostName=elsewhere",
       "HostName is not among the ssh options an inventory may set" + kOnlyTrusted},
  };
  for (const auto& c : cases) {
    auto refused = checkSshOption(c.text, false);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.err().message(), c.wantError) << c.text;
    // With trust, an unlisted key's value is not held to any form, so "nc %h %p" passes with its
    // blanks and percent signs.
    auto trusted = checkSshOption(c.text, true);
    ASSERT_TRUE(trusted) << c.text << ": " << trusted.err().message();
    EXPECT_EQ(*trusted, c.wantTrusted) << c.text;
  }
}

// On the list: taken without trust when the value has the form ssh gives it,
// refused otherwise, trusted or not.
TEST(CheckSshOption, ListedKeysTakeOnlyValuesOfTheirForm) {
  // An empty wantError marks a row that must be accepted and give want; otherwise want is left
  // empty and not read.
  struct testCase {
    std::string text, want, wantError;
  };
  const std::vector<testCase> cases = {
      {"ConnectTimeout 5", "ConnectTimeout=5", ""},
      {"connecttimeout=1m30s", "connecttimeout=1m30s", ""},
      {"Port = 2222", "Port=2222", ""},
      {"SERVERALIVEINTERVAL=15", "SERVERALIVEINTERVAL=15", ""},
      {"ServerAliveCountMax=4", "ServerAliveCountMax=4", ""},
      {"StrictHostKeyChecking=accept-new", "StrictHostKeyChecking=accept-new", ""},
      {"Ciphers=+aes128-ctr,chacha20-poly1305@openssh.com",
       "Ciphers=+aes128-ctr,chacha20-poly1305@openssh.com", ""},
      {"KexAlgorithms=-*sha1", "KexAlgorithms=-*sha1", ""},
      {"PreferredAuthentications=publickey,keyboard-interactive",
       "PreferredAuthentications=publickey,keyboard-interactive", ""},
      {"ProxyJump=u@b1:2222,ssh://b2,[::1]:22", "ProxyJump=u@b1:2222,ssh://b2,[::1]:22", ""},
      {"User=deploy.x_1", "User=deploy.x_1", ""},
      {"ControlMaster=auto", "ControlMaster=auto", ""},
      {"ControlPersist=60s", "ControlPersist=60s", ""},
      {"IPQoS=af21", "IPQoS=af21", ""},
      {"loglevel=error", "loglevel=error", ""},
      {"GSSAPIAuthentication No", "GSSAPIAuthentication=No", ""},
      {"AddressFamily inet6", "AddressFamily=inet6", ""},
      {"Port=0", "", R"(Port "0" is not a port)"},
      {"Port=65536", "", R"(Port "65536" is not a port)"},
      {"Port=22x", "", R"(Port "22x" is not a port)"},
      {"ConnectTimeout=5 s", "", R"(ConnectTimeout "5 s" is not a time)"},
      {"ConnectTimeout=s5", "", R"(ConnectTimeout "s5" is not a time)"},
      {"ConnectionAttempts=-1", "", R"(ConnectionAttempts "-1" is not a number)"},
      {"User=${AWS_SECRET_ACCESS_KEY}", "",
       R"(User "${AWS_SECRET_ACCESS_KEY}" is not a plain user name)"},
      {"User=%u", "", R"(User "%u" is not a plain user name)"},
      {"User=-oProxyCommand=x", "", R"(User "-oProxyCommand=x" is not a plain user name)"},
      {"ProxyJump=a;touch /tmp/x", "", R"(ProxyJump "a;touch /tmp/x" is not a list of hosts)"},
      {"ProxyJump=-oProxyCommand=x", "", R"(ProxyJump "-oProxyCommand=x" is not a list of hosts)"},
      {"ProxyJump=b1,-oProxyCommand=x", "",
       R"(ProxyJump "b1,-oProxyCommand=x" is not a list of hosts)"},
      {"ProxyJump=b1,-F/tmp/x", "", R"(ProxyJump "b1,-F/tmp/x" is not a list of hosts)"},
      {"ProxyJump=-F/tmp/x", "", R"(ProxyJump "-F/tmp/x" is not a list of hosts)"},
      {"ProxyJump=u@-F/tmp/x", "", R"(ProxyJump "u@-F/tmp/x" is not a list of hosts)"},
      {"ProxyJump=b1,ssh://-F/tmp/x", "",
       R"(ProxyJump "b1,ssh://-F/tmp/x" is not a list of hosts)"},
      {"ProxyJump=ssh://u@-Fx:22", "", R"(ProxyJump "ssh://u@-Fx:22" is not a list of hosts)"},
      {"ProxyJump=@b1", "", R"(ProxyJump "@b1" is not a list of hosts)"},
      {"ProxyJump=b1,,b2", "", R"(ProxyJump "b1,,b2" is not a list of hosts)"},
      {"ProxyJump=%h", "", R"(ProxyJump "%h" is not a list of hosts)"},
      {"ProxyJump=$(id)", "", R"x(ProxyJump "$(id)" is not a list of hosts)x"},
      {"ProxyJump", "", R"(ProxyJump "" is not a list of hosts)"},
      {"ControlMaster=ask", "", R"(ControlMaster "ask" is not yes, no or auto)"},
      {"ControlPersist=forever", "", R"(ControlPersist "forever" is not yes, no or a time)"},
      {"LogLevel=DEBUG3 x", "",
       R"(LogLevel "DEBUG3 x" is not QUIET, FATAL, ERROR, INFO or VERBOSE)"},
      {"LogLevel=DEBUG1", "", R"(LogLevel "DEBUG1" is not QUIET, FATAL, ERROR, INFO or VERBOSE)"},
      {"GSSAPIAuthentication=yes", "", R"(GSSAPIAuthentication "yes" is not no)"},
      {"IPQoS=af21 cs1", "", R"(IPQoS "af21 cs1" is not one plain word)"},
      {"Compression=", "", R"(Compression "" is not one plain word)"},
      {"Ciphers=aes128-ctr $(id)", "", R"x(Ciphers "aes128-ctr $(id)" is not a list of names)x"},
  };
  for (const auto& c : cases) {
    // Trust opens only unlisted keys. A listed key's value goes through sshValueProblem under both
    // settings, so "Port=0" stays refused when commands are trusted.
    for (bool trusted : {false, true}) {
      auto got = checkSshOption(c.text, trusted);
      if (!c.wantError.empty()) {
        ASSERT_FALSE(got) << c.text << " trusted " << trusted;
        EXPECT_EQ(got.err().message(), c.wantError) << c.text << " trusted " << trusted;
        // A refused row has no accepted value to compare; without this it would run into the
        // ASSERT_TRUE below and fail.
        continue;
      }
      ASSERT_TRUE(got) << c.text << ": " << got.err().message();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// The name is a single token: plain characters, plus at most one quoted part that ends it. Thus
// "Proxy" in quotes followed by Command gives just Proxy, while Proxy followed by "Command" in
// quotes gives ProxyCommand.
TEST(SshKeyword, ReadsTheNameAsSshDoes) {
  struct testCase {
    std::string text, want;
  };
  // An empty first token leads sshKeyword to read once more, which is how "=Port 1", the text with
  // leading blanks and the one opening with an empty pair of quotes still give a name. The
  // unclosed quote in "\"Port" moves the position to the end of the text, so there is no second
  // read and the result is empty.
  const std::vector<testCase> cases = {
      {"Port=22", "Port"},
      {"Port 22", "Port"},
      {"  Port 22", "Port"},
      {"\"Proxy\"Command x", "Proxy"},
      {"Proxy\"Command\" x", "ProxyCommand"},
      {"\"ProxyCommand\"x", "ProxyCommand"},
      {"ProxyCommand\n=x", "ProxyCommand"},
      {"LocalCommand\r=x", "LocalCommand"},
      {"=Port 1", "Port"},
      {"\"\" User x", "User"},
      {"\"Port", ""},
      {"", ""},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(sshKeyword(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrane
