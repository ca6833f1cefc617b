/*
 * Checks how arguments and project file settings become one configuration, without starting a run.
 * Arguments go through parseOptions, chooseForm and buildConfig in the order zemboMain calls them,
 * and the time limits are then set by a separate call to setTimeLimits. The checks zemboMain makes
 * in between, such as the one for an option after the host, are not part of this path.
 */
#include "zembo/cli.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using args = std::vector<std::string>;

struct formCase {
  args in;
  const char* host;
  const char* localDir;
  const char* command;
  const char* dryRunCommand;
};

zembo::config configFor(const args& in, const zembo::configFile& file = {}) {
  auto opts = zembo::parseOptions(in);
  EXPECT_TRUE(opts.ok());
  // Searched in the raw arguments, as zemboMain does, because chooseForm needs to know of a "--"
  // wherever it stood, even one before the host.
  bool separator = std::find(in.begin(), in.end(), "--") != in.end();
  auto form = zembo::chooseForm(*opts, separator);
  EXPECT_TRUE(form.ok());
  return zembo::buildConfig(*opts, *form, file);
}

TEST(Cli, InvocationForms) {
  // In the script form "./deploy/install --fast now" splits into the directory "deploy" and the
  // script "install", and the command gets "bash ./" in front while the dry-run command does not.
  // A "--" anywhere selects the command form, but only one directly after the host is dropped, so
  // "./install -- x" keeps its own. An empty --dir counts as none given. "--sudo" after the host
  // is taken for a script here, since chooseForm itself does not look for misplaced options.
  const formCase cases[] = {
      {{"web1"}, "web1", ".", "", ""},
      {{"web1", "./deploy/install", "--fast", "now"},
       "web1",
       "deploy",
       "bash ./install --fast now",
       "install --fast now"},
      {{"web1", "install"}, "web1", ".", "bash ./install", "install"},
      {{"web1", "--", "ls", "-la"}, "web1", "", "ls -la", "ls -la"},
      {{"--", "web1", "ls", "-la"}, "web1", "", "ls -la", "ls -la"},
      {{"web1", "./install", "--", "x"}, "web1", "", "./install -- x", "./install -- x"},
      {{"--dir", "site", "web1", "--", "make", "all"}, "web1", "site", "make all", "make all"},
      {{"--dir", "site", "web1", "make", "all"}, "web1", "site", "make all", "make all"},
      {{"web1", "--sudo", "./install"}, "web1", ".", "bash ./--sudo ./install", "--sudo ./install"},
      {{"-r", "--", "web1", "x.sh"}, "web1", "", "x.sh", "x.sh"},  // "--" as a value still counts
      {{"-d", "", "web1", "x.sh"}, "web1", ".", "bash ./x.sh", "x.sh"},
      {{"web1", "a b"}, "web1", ".", "bash ./a b", "a b"},
  };
  for (const auto& c : cases) {
    zembo::config cfg = configFor(c.in);
    std::string name = c.in.size() > 1 ? c.in[0] + " " + c.in[1] : c.in[0];
    EXPECT_EQ(cfg.host, c.host) << name;
    EXPECT_EQ(cfg.localDir, c.localDir) << name;
    EXPECT_EQ(cfg.command, c.command) << name;
    EXPECT_EQ(cfg.dryRunCommand, c.dryRunCommand) << name;
  }
}

TEST(Cli, TooFewPositionalsAreUsageErrors) {
  // The last two of these fail for different reasons: with "--" a host alone is too little, while
  // "-k" leaves no positional at all. Each list has another length, so the size printed on failure
  // tells which one it was.
  for (const args& in : {args{}, args{"--dir", "site", "web1"}, args{"--", "web1"}, args{"-k"}}) {
    auto opts = zembo::parseOptions(in);
    ASSERT_TRUE(opts.ok());
    bool separator = std::find(in.begin(), in.end(), "--") != in.end();
    EXPECT_FALSE(zembo::chooseForm(*opts, separator).ok()) << in.size();
  }
}

TEST(Cli, FileSettingsMergeWithOptions) {
  zembo::configFile file;
  file.Exclude = {"a", "b"};
  file.Before = "make";
  file.Sudo = true;
  file.AcceptNewSSHKeys = true;
  file.QuantumWarn = false;
  zembo::config cfg = configFor({"--exclude", "b", "-e", "c", "--exclude", "a",
                                 "--no-accept-new-ssh-keys", "--before", "", "web1", "x.sh"},
                                file);
  // The file's entries come first and repeats are dropped: a, b from the file, then only c from
  // the command line's b, c, a.
  EXPECT_EQ(cfg.exclude, (args{"a", "b", "c"}));
  EXPECT_EQ(cfg.beforeCmd, "make");  // an empty --before leaves the file's in force
  EXPECT_TRUE(cfg.sudo);
  // The command line's refusal wins over the file's true; for the warning below, the file's false
  // is enough by itself.
  EXPECT_FALSE(cfg.acceptNewSSHKeys);
  EXPECT_FALSE(cfg.quantumWarn);

  // With neither side saying anything, both settings are on.
  zembo::config defaults = configFor({"-b", "true", "web1"});
  EXPECT_TRUE(defaults.acceptNewSSHKeys);
  EXPECT_TRUE(defaults.quantumWarn);
  EXPECT_EQ(defaults.beforeCmd, "true");

  file.SudoUser = "postgres";
  zembo::config become = configFor(
      {"--sudo-flag", "-H", "--sudo-flag=-n", "--ssh-option", "ProxyJump=b", "web1", "x.sh"}, file);
  EXPECT_EQ(become.sudoUser, "postgres");
  EXPECT_EQ(become.sudoFlags, (args{"-H", "-n"}));
  EXPECT_EQ(become.sshOptions, (args{"ProxyJump=b"}));
  // Both sides name a user here, and the command line's wins.
  EXPECT_EQ(configFor({"--sudo-user", "pgadmin", "web1", "x.sh"}, file).sudoUser, "pgadmin");
}

}  // namespace

namespace {

TEST(Cli, TimeLimitsComeFromTheCommandLineElseTheProjectFiles) {
  // A limit of 0 seconds means that no run limit was set, and 10 is the default connect timeout. A
  // "0" on the command line is still a given value, so it replaces the file's 3. The timeout text
  // is kept as typed, for messages: "90" stays "90" though it means 90 seconds.
  struct {
    args in;
    const char* fileConnect;
    const char* fileTimeout;
    int connectTimeout;
    long long limitSeconds;
    const char* shownTimeout;
  } cases[] = {
      {{"web1"}, "", "", 10, 0, ""},
      {{"web1"}, "3", "5m", 3, 300, "5m"},
      {{"--connect-timeout", "0", "--timeout", "90", "web1"}, "3", "5m", 0, 90, "90"},
      {{"--timeout=1h", "web1"}, "", "2", 10, 3600, "1h"},
  };
  for (const auto& c : cases) {
    zembo::configFile file;
    file.ConnectTimeout = c.fileConnect;
    file.Timeout = c.fileTimeout;
    // Parsed here as well as inside configFor, which hands back only the configuration, while
    // setTimeLimits also needs the options.
    auto opts = zembo::parseOptions(c.in);
    ASSERT_TRUE(opts.ok());
    zembo::config cfg = configFor(c.in, file);
    // False means that no error came back.
    EXPECT_FALSE(zembo::setTimeLimits(cfg, *opts, file)) << c.in.front();
    EXPECT_EQ(cfg.connectTimeout, c.connectTimeout) << c.in.front();
    EXPECT_EQ(cfg.timeLimit.count(), c.limitSeconds) << c.in.front();
    EXPECT_EQ(cfg.timeout, c.shownTimeout) << c.in.front();
  }
  zembo::configFile bad;
  bad.Timeout = "soon";
  // buildConfig does not look at the time limits, so the bad value gets through here and is
  // refused only by setTimeLimits.
  zembo::config cfg = configFor({"web1"}, bad);
  auto refused = zembo::setTimeLimits(cfg, *zembo::parseOptions({"web1"}), bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(),
            "config error: timeout: invalid timeout \"soon\": a whole number with an optional unit "
            "s, m or h expected (90, 90s, 5m, 1h)");
}

}  // namespace
