/*
 * Checks which hosts count as local and in what order the ssh arguments come out. The option lists
 * are compared as whole vectors or as runs of neighbours, so a moved option fails a test just as a
 * missing one does. Commands are judged by the arguments they were built with, not by running
 * them.
 */
#include "zembo/target.h"

#include <gtest/gtest.h>

#include "zembo/config.h"

namespace zembo {
namespace {

using args = std::vector<std::string>;

TEST(Target, Localhost) {
  for (const char* h : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(isLocalhost(h)) << h;
  for (const char* h : {"127.0.0.2", "LOCALHOST", "root@localhost", "", "::2"}) {
    EXPECT_FALSE(isLocalhost(h)) << h;
  }
}

TEST(Target, BaseArgs) {
  sshSettings ssh{.host = "web1", .controlSocket = "/tmp/.zembo-ctl-7"};
  EXPECT_EQ(sshBaseArgs(ssh),
            (args{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                  "ControlMaster=auto", "-o", "ControlPath=/tmp/.zembo-ctl-7", "-o",
                  "ControlPersist=60", "-o", "SendEnv=LC_*"}));
  // Turning the flag off drops the StrictHostKeyChecking pair altogether instead of passing
  // another value.
  ssh.acceptNewHostKeys = false;
  ssh.port = "2222";
  ssh.identity = "/k/id";
  EXPECT_EQ(sshBaseArgs(ssh), (args{"-o", "BatchMode=yes", "-o", "ControlMaster=auto", "-o",
                                    "ControlPath=/tmp/.zembo-ctl-7", "-o", "ControlPersist=60",
                                    "-p", "2222", "-i", "/k/id", "-o", "SendEnv=LC_*"}));
  ssh.connectTimeout = 7;
  args bounded = sshBaseArgs(ssh);
  // Eight words are four "-o" pairs; starting at SendEnv shows that the bounding options come
  // straight after it.
  EXPECT_EQ(args(bounded.end() - 8, bounded.end()),
            (args{"-o", "SendEnv=LC_*", "-o", "ConnectTimeout=7", "-o", "ServerAliveInterval=15",
                  "-o", "ServerAliveCountMax=4"}));
}

TEST(Target, ConfigConnectTimeoutReachesEverySshCall) {
  config cfg;
  cfg.host = "web1";
  auto tgt = makeTarget(sshSettingsOf(cfg), true);
  ASSERT_TRUE(tgt);
  const base::command cmd = (*tgt)->runArgs({"true"});
  const std::string joined = [&] {
    std::string s;
    for (const auto& a : cmd.args) s += a + " ";
    return s;
  }();
  // No timeout is set on cfg here, so the 10 is the config's own default.
  EXPECT_NE(joined.find("-o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o "
                        "ServerAliveCountMax=4 web1 true"),
            std::string::npos)
      << joined;
  // The text for a reader leaves out BatchMode and the Control options.
  EXPECT_EQ((*tgt)->shownCommand("ls", false),
            "ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o "
            "ServerAliveCountMax=4 web1 ls");
  (*tgt)->closeConnection();
}

// ssh keeps the first value it gets for an option: the user's come last, so
// ours (BatchMode, ControlPath, ...) still hold.
TEST(Target, UserOptionsFollowOurOwn) {
  // The clashing BatchMode=no is passed on, not filtered out.
  sshSettings ssh{.host = "web1",
                  .options = {"ProxyJump=bastion", "BatchMode=no"},
                  .controlSocket = "/tmp/.zembo-ctl-7"};
  EXPECT_EQ(
      sshBaseArgs(ssh),
      (args{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
            "ControlMaster=auto", "-o", "ControlPath=/tmp/.zembo-ctl-7", "-o", "ControlPersist=60",
            "-o", "SendEnv=LC_*", "-o", "ProxyJump=bastion", "-o", "BatchMode=no"}));
}

}  // namespace
}  // namespace zembo
