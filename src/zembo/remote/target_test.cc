/*
 * Pins down how a target is chosen and what it produces, mostly by building targets with
 * makeTarget and comparing the commands, shown text and argument lists they return, without
 * running any of those commands. Settings go in either directly as sshSettings or through
 * sshSettingsOf from a config, and the expected ssh words are compared in order, because ssh gives
 * weight to that order. The install test is the one that acts on real files, in a scratch
 * directory under /tmp. Tests that build a target end with closeConnection where the host is
 * reached over ssh, since makeTarget has already created a socket directory by then.
 */
#include "zembo/remote/target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "zembo/inputs/config.h"

namespace zembo {
namespace {

using args = std::vector<std::string>;

// The match is on the exact text: another loopback address, upper case, a user prefix and the
// empty string all count as remote.
TEST(Target, Localhost) {
  for (const char* h : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(isLocalhost(h)) << h;
  for (const char* h : {"127.0.0.2", "LOCALHOST", "root@localhost", "", "::2"}) {
    EXPECT_FALSE(isLocalhost(h)) << h;
  }
}

// Naming a port is what counts, not its value: "::1" with port 22 goes over ssh although 22 is
// ssh's default. The option key is matched in either case, so "port=2200" decides as "Port=2200"
// does, while an unrelated option such as Compression leaves the run here.
TEST(Target, ALocalHostWithAPortIsReachedOverSsh) {
  struct {
    sshSettings ssh;
    bool here;
  } cases[] = {
      {{.host = "localhost"}, true},
      {{.host = "127.0.0.1", .options = {"Compression=no"}}, true},
      {{.host = "::1"}, true},
      {{.host = "127.0.0.1", .port = "2222"}, false},
      {{.host = "::1", .port = "22"}, false},
      {{.host = "localhost", .options = {"Compression=no", "Port=2200"}}, false},
      {{.host = "localhost", .options = {"port=2200"}}, false},
      {{.host = "vagrant@127.0.0.1"}, false},
      {{.host = "127.0.0.2"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachesHere(c.ssh), c.here) << c.ssh.host << " -p " << c.ssh.port;
    auto tgt = makeTarget(c.ssh, true);
    ASSERT_TRUE(tgt);
    // The prefix of the shown command reveals which kind of target was built, so makeTarget is
    // held to the same answer as reachesHere.
    EXPECT_EQ((*tgt)->shownCommand("ls", false).starts_with("sh -c"), c.here) << c.ssh.host;
    (*tgt)->closeConnection();
  }
}

// Every command of a run carries the run's environment, the forwarded values
// in it, on both sides; a withheld value is gone from every command made
// after, and only from those. Without one of its own a target's commands get
// ours, less what it withheld.
TEST(Target, EveryCommandCarriesTheRunsEnvironment) {
  // Gives nullopt both for a command without an environment and for a name missing from one. The
  // LC_ZEMBO_HOST checks below tell the two apart, as they can only pass when an environment is
  // present.
  const auto entry = [](const base::command& cmd, std::string_view name) {
    return cmd.env ? cmd.env->get(name) : std::nullopt;
  };
  auto env = base::environment::current();
  env.set("LC_ZEMBO_HOST", "web1");
  env.set("LC_SUDO_PASS", "_b64:cHc");
  for (const char* host : {"localhost", "web1"}) {
    auto made = makeTarget({.host = host, .controlSocket = "", .env = env}, true);
    ASSERT_TRUE(made);
    const target& tgt = **made;
    const auto commands = [&tgt] {
      return std::vector<base::command>{tgt.runArgs({"mktemp", "-d"}), tgt.runShell("ls"),
                                        tgt.runShellOnTerminal("sudo ls"), tgt.extractInto("/d")};
    };
    // Built ahead of withhold on purpose: these commands must keep the password entry afterwards,
    // which shows that each command holds its own environment instead of looking into the
    // target's.
    const auto before = commands();
    tgt.withhold("LC_SUDO_PASS");
    const auto after = commands();
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(entry(before[i], "LC_ZEMBO_HOST"), "web1") << host << " " << before[i].program;
      EXPECT_EQ(entry(before[i], "LC_SUDO_PASS"), "_b64:cHc") << host << " " << i;
      EXPECT_EQ(entry(after[i], "LC_ZEMBO_HOST"), "web1") << host << " " << i;
      EXPECT_EQ(entry(after[i], "LC_SUDO_PASS"), std::nullopt) << host << " " << i;
    }
    tgt.closeConnection();
  }
  setenv("LC_ZEMBO_TEST_OURS", "1", 1);
  auto made = makeTarget({.host = "web1"}, true);
  ASSERT_TRUE(made);
  // An unset env means the child gets this process's environment. The first withhold replaces that
  // with a snapshot of the current environment minus the name.
  EXPECT_FALSE((*made)->runShell("ls").env);
  (*made)->withhold("LC_ZEMBO_TEST_OURS");
  const auto cmd = (*made)->runShell("ls");
  ASSERT_TRUE(cmd.env);
  EXPECT_EQ(cmd.env->get("LC_ZEMBO_TEST_OURS"), std::nullopt);
  // PATH must survive, or the snapshot would have started empty; the getenv check after it shows
  // that our own process keeps the withheld variable.
  EXPECT_EQ(cmd.env->get("PATH"), base::environment::current().get("PATH"));
  EXPECT_STREQ(getenv("LC_ZEMBO_TEST_OURS"), "1");
  unsetenv("LC_ZEMBO_TEST_OURS");
  (*made)->closeConnection();
}

TEST(Target, BaseArgs) {
  sshSettings ssh{.host = "web1", .controlSocket = "/tmp/.zembo-ctl-7"};
  EXPECT_EQ(sshBaseArgs(ssh),
            (args{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                  "ControlMaster=auto", "-o", "ControlPath=/tmp/.zembo-ctl-7", "-o",
                  "ControlPersist=60", "-o", "SendEnv=LC_*"}));
  // Switching this off drops the StrictHostKeyChecking option altogether, with no other value in
  // its place. Port and identity land between ControlPersist and SendEnv.
  ssh.acceptNewHostKeys = false;
  ssh.port = "2222";
  ssh.identity = "/k/id";
  EXPECT_EQ(sshBaseArgs(ssh), (args{"-o", "BatchMode=yes", "-o", "ControlMaster=auto", "-o",
                                    "ControlPath=/tmp/.zembo-ctl-7", "-o", "ControlPersist=60",
                                    "-p", "2222", "-i", "/k/id", "-o", "SendEnv=LC_*"}));
  // A configuration file of the run's stands first, for every call.
  ssh.configFile = "/etc/zembo ssh.cfg";
  const args configured = sshBaseArgs(ssh);
  EXPECT_EQ(args(configured.begin(), configured.begin() + 4),
            (args{"-F", "/etc/zembo ssh.cfg", "-o", "BatchMode=yes"}));
  ssh.configFile.clear();
  ssh.connectTimeout = 7;
  args bounded = sshBaseArgs(ssh);
  // Four options of two words each make the last 8 entries. They are at the end only because this
  // run has no user options, which would follow them.
  EXPECT_EQ(args(bounded.end() - 8, bounded.end()),
            (args{"-o", "SendEnv=LC_*", "-o", "ConnectTimeout=7", "-o", "ServerAliveInterval=15",
                  "-o", "ServerAliveCountMax=4"}));
}

TEST(Target, ConfigConnectTimeoutReachesEverySshCall) {
  config cfg;
  cfg.host = "web1";
  auto tgt = makeTarget(sshSettingsOf(cfg), true);
  ASSERT_TRUE(tgt);
  // No timeout is set in this test, so the 10 expected below is what a default config yields.
  const base::command cmd = (*tgt)->runArgs({"true"});
  const std::string joined = [&] {
    std::string s;
    for (const auto& a : cmd.args) s += a + " ";
    return s;
  }();
  // Only the tail is searched for, because the ControlPath ahead of it holds a directory name that
  // differs on each run.
  EXPECT_NE(joined.find("-o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o "
                        "ServerAliveCountMax=4 web1 true"),
            std::string::npos)
      << joined;
  EXPECT_EQ((*tgt)->shownCommand("ls", false),
            "ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o "
            "ServerAliveCountMax=4 web1 ls");
  (*tgt)->closeConnection();
  cfg.sshConfig = "/etc/zembo ssh.cfg";
  tgt = makeTarget(sshSettingsOf(cfg), true);
  ASSERT_TRUE(tgt);
  // The 34 characters reach just into "SendEnv". The path is quoted here since a reader would
  // paste it into a shell; in sshBaseArgs it stays one unquoted word.
  EXPECT_EQ((*tgt)->shownCommand("ls", false).substr(0, 34), "ssh -F '/etc/zembo ssh.cfg' -o Sen");
  (*tgt)->closeConnection();
}

// ssh keeps the first value it gets for an option: the user's come last, so
// ours (BatchMode, ControlPath, ...) still hold.
TEST(Target, UserOptionsFollowOurOwn) {
  sshSettings ssh{.host = "web1",
                  .options = {"ProxyJump=bastion", "BatchMode=no"},
                  .controlSocket = "/tmp/.zembo-ctl-7"};
  // Duplicates are not removed: BatchMode stands twice, and its position alone makes "yes" win.
  EXPECT_EQ(
      sshBaseArgs(ssh),
      (args{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
            "ControlMaster=auto", "-o", "ControlPath=/tmp/.zembo-ctl-7", "-o", "ControlPersist=60",
            "-o", "SendEnv=LC_*", "-o", "ProxyJump=bastion", "-o", "BatchMode=no"}));
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails instead of throwing.
std::string textOf(const std::string& path) {
  return (std::stringstream() << std::ifstream(path).rdbuf()).str();
}

// Here a file is written by this process: in /tmp (exclusive) whatever
// another user planted at the name stays as it is and the install fails;
// inside the work directory an existing file is rewritten. (No FIFO here: a
// broken install would block on it; tests/e2e plant one on the host.)
TEST(Target, InstallsAFileHereWithoutFollowingWhatStandsAtTheName) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/target_test_install.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string victim = dir + "/victim";
  auto made = makeTarget({.host = "localhost"}, true);
  ASSERT_TRUE(made);
  const target& here = **made;
  struct {
    const char* name;
    std::function<void(const std::string&)> plant;  // what stands at the name first
    fileInstall how;
    std::string wantError;   // empty: installed
    bool needsRoot = false;  // to give a file to another user
  } cases[] = {
      {"nothing there", [](const std::string&) {}, fileInstall::exclusive, ""},
      {"a file of our own, left by a killed run",
       [](const std::string& p) { std::ofstream(p) << "old"; }, fileInstall::exclusive, ""},
      {"a file of our own linked to another name",
       [&](const std::string& p) { fs::create_hard_link(victim, p); }, fileInstall::exclusive, ""},
      {"another user's file",
       [](const std::string& p) {
         std::ofstream(p) << "old";
         if (::chown(p.c_str(), 65534, 65534) != 0) std::perror("chown");
       },
       fileInstall::exclusive, "File exists", true},
      {"a link to a file", [&](const std::string& p) { fs::create_symlink(victim, p); },
       fileInstall::exclusive, "File exists"},
      {"a dangling link", [&](const std::string& p) { fs::create_symlink(dir + "/none", p); },
       fileInstall::exclusive, "File exists"},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, fileInstall::exclusive,
       "File exists"},
      {"a file, rewritten", [](const std::string& p) { std::ofstream(p) << "old and longer"; },
       fileInstall::rewrite, ""},
      {"nothing there, rewritten", [](const std::string&) {}, fileInstall::rewrite, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Written afresh for each case, before plant runs, because the link cases need it to exist and
    // damage from one case must not fail the next. The temporary stream closes at the end of the
    // statement, so the text is on disk by then.
    std::ofstream(victim) << "victim";
    // A new name per case keeps leftovers apart. The counter moves only for cases that run:
    // without root the link to a file gets helper-3, with root helper-4.
    const std::string path = dir + "/helper-" + std::to_string(n++);
    c.plant(path);
    auto failed = here.installFile(path, "#!/bin/sh\n", "test helper", c.how);
    // Checked after successful installs too: in the hard link case, truncating the existing file
    // in place would change victim as well, since both names share one file.
    EXPECT_EQ(textOf(victim), "victim") << c.name;
    if (c.wantError.empty()) {
      // The message is evaluated only when the expectation fails, that is when an error is present
      // to dereference.
      EXPECT_FALSE(failed) << c.name << ": " << failed->message();
      EXPECT_EQ(textOf(path), "#!/bin/sh\n") << c.name;
      // A new file is executable; a rewritten one keeps its mode.
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.name;
      // The label's ending selects this check, so renaming a case can change what is tested; both
      // rewrite cases are left out.
      if (!std::string_view(c.name).ends_with("rewritten")) {
        EXPECT_TRUE(st.st_mode & S_IXUSR) << c.name;
      }
      // An exclusive install may carry the sudo password: ours alone.
      if (c.how == fileInstall::exclusive) {
        // Masks the group and other bits: 0700 gives 0, while 0755 would give 055.
        EXPECT_EQ(st.st_mode & 077, 0u) << c.name;
      }
    } else {
      // Without an error there is no message to dereference below, so the case is recorded as
      // failed and the remaining ones still run.
      if (!failed) {
        ADD_FAILURE() << c.name << ": installed over it";
        continue;
      }
      EXPECT_EQ(failed->message(), "failed to write test helper: open " + path + ": " + c.wantError)
          << c.name;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zembo
