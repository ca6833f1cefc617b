#include "zembo/ssh.h"

#include "zembo/control_master.h"

#include <gtest/gtest.h>

using args = std::vector<std::string>;

namespace {

TEST(SshTest, BaseArgs) {
  zembo::config cfg;
  std::string ctl = "ControlPath=" + zembo::controlSocketPath();
  EXPECT_EQ(
      zembo::sshBaseArgs(cfg),
      (args{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
            "ControlMaster=auto", "-o", ctl, "-o", "ControlPersist=60", "-o", "SendEnv=LC_*"}));
  cfg.acceptNewSSHKeys = false;
  cfg.sshPort = "2222";
  cfg.sshKeyFile = "/k/id";
  EXPECT_EQ(zembo::sshBaseArgs(cfg),
            (args{"-o", "BatchMode=yes", "-o", "ControlMaster=auto", "-o", ctl, "-o",
                  "ControlPersist=60", "-p", "2222", "-i", "/k/id", "-o", "SendEnv=LC_*"}));
}

TEST(SshTest, CommandString) {
  struct {
    bool sudo;
    const char* command;
    const char* dir;
    const char* askpass;
    const char* decode;
    const char* want;
  } cases[] = {
      {true, "bash ./install -f", "/tmp/zembo-Ab12Cd", "/tmp/zembo-Ab12Cd/.zembo-askpass",
       "/tmp/zembo-Ab12Cd/.zembo-decode-env",
       "cd /tmp/zembo-Ab12Cd && SUDO_ASKPASS=/tmp/zembo-Ab12Cd/.zembo-askpass sudo -E -A "
       "/tmp/zembo-Ab12Cd/.zembo-decode-env 'bash ./install -f'"},
      {true, "ls", "", "", "/tmp/.zembo-decode-env-42", "sudo -E /tmp/.zembo-decode-env-42 'ls'"},
      {false, "it's", "", "", "/tmp/.zembo-decode-env-42", "/tmp/.zembo-decode-env-42 'it'\\''s'"},
      {false, "", "/w", "", "/w/.zembo-decode-env", "cd /w && /w/.zembo-decode-env ''"},
      // Paths with shell characters are quoted; plain ones stay as they are.
      {true, "id", "/tmp/my dir", "/tmp/my dir/.zembo-askpass", "/tmp/my dir/.zembo-decode-env",
       "cd '/tmp/my dir' && SUDO_ASKPASS='/tmp/my dir/.zembo-askpass' sudo -E -A "
       "'/tmp/my dir/.zembo-decode-env' 'id'"},
  };
  for (const auto& c : cases) {
    zembo::config cfg;
    cfg.sudo = c.sudo;
    cfg.command = c.command;
    EXPECT_EQ(zembo::buildCmdStr(cfg, c.dir, c.askpass, c.decode), c.want) << c.want;
  }
}

}  // namespace

namespace {

TEST(SshTest, NoMasterToTerminate) {
  EXPECT_FALSE(zembo::terminateControlMaster("/nonexistent/.zembo-ctl-1"));
  EXPECT_FALSE(zembo::terminateControlMaster(std::string(200, 'x')));  // too long for a socket
}

}  // namespace
