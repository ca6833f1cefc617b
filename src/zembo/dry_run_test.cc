#include "zembo/dry_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zembo/helpers.h"

namespace zembo {
namespace {

TEST(CommandSupportsDryRun, ExactEntriesFirstThenUnanchoredPatterns) {
  struct {
    std::string command;
    std::vector<std::string> exact, patterns;
    bool want;
    std::string warning;
  } cases[] = {
      {"install", {}, {}, false, ""},
      {"install --force", {}, {"install"}, true, ""},
      {"install --force", {}, {"^install$"}, false, ""},
      {"install prod", {"install"}, {}, false, ""},
      {"install prod", {"install"}, {"^install"}, true, ""},
      {"status", {"status"}, {"(bad"}, true, ""},
      {"status",
       {},
       {"(bad", "^stat"},
       true,
       "zembo: warning: invalid dry-run-regex-allow pattern \"(bad\": error parsing regexp: "
       "missing closing ): `(bad`\n"},
      {"x",
       {},
       {"a**", "[z-a]"},
       false,
       "zembo: warning: invalid dry-run-regex-allow pattern \"a**\": error parsing regexp: "
       "invalid nested repetition operator: `**`\n"
       "zembo: warning: invalid dry-run-regex-allow pattern \"[z-a]\": error parsing regexp: "
       "invalid character class range: `z-a`\n"},
      {"", {""}, {}, true, ""},
      {"check db", {}, {"(?i)CHECK\\s+DB"}, true, ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(commandSupportsDryRun(c.command, c.exact, c.patterns), c.want) << c.command;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.command;
  }
}

class DryRunPlan : public testing::Test {
 protected:
  void SetUp() override { unsetenv("LC_SUDO_PASS"); }
  void TearDown() override { unsetenv("LC_SUDO_PASS"); }
};

// The plan is made from the same helper paths and askpass decision as the run.
TEST_F(DryRunPlan, PrintsTheCommandOfEachModeByteForByte) {
  struct {
    std::string name, host, port, key, command, sudoPass, workDir;
    bool sudo;
    std::string want;
  } cases[] = {
      {"remote directory", "web1", "", "", "bash ./install -f", "", "/tmp/zembo-Ab12Cd", false,
       "\nWould execute:\n  ssh -o SendEnv=LC_* web1 cd /tmp/zembo-Ab12Cd && "
       "/tmp/zembo-Ab12Cd/.zembo-decode-env 'bash ./install -f'\n"},
      {"remote directory, sudo, password", "u@web1", "2222", "/k", "bash ./x", "pw", "/tmp/zembo-1",
       true,
       "\nWould execute:\n  ssh -o SendEnv=LC_* -p 2222 -i /k u@web1 cd /tmp/zembo-1 && "
       "SUDO_ASKPASS=/tmp/zembo-1/.zembo-askpass sudo -E -A /tmp/zembo-1/.zembo-decode-env "
       "'bash ./x'\n"},
      {"remote directory, sudo", "web1", "", "", "bash ./x", "", "/tmp/zembo-1", true,
       "\nWould execute:\n  ssh -o SendEnv=LC_* -t web1 cd /tmp/zembo-1 && sudo -E "
       "/tmp/zembo-1/.zembo-decode-env 'bash ./x'\n"},
      {"local directory", "localhost", "22", "", "bash ./it's", "", "/tmp/zembo-1", false,
       "\nWould execute:\n  sh -c \"cd /tmp/zembo-1 && /tmp/zembo-1/.zembo-decode-env "
       "'bash ./it'\\\\''s'\"\n"},
      {"remote command", "web1", "", "/k", "ls -la", "", "", false,
       "Would execute:\n  ssh -o SendEnv=LC_* -i /k web1 /tmp/.zembo-decode-env-$$ 'ls -la'\n"},
      {"remote command, sudo, password", "web1", "", "", "id", "pw", "", true,
       "Would execute:\n  ssh -o SendEnv=LC_* web1 SUDO_ASKPASS=/tmp/.zembo-askpass-$$ sudo -E -A "
       "/tmp/.zembo-decode-env-$$ 'id'\n"},
      {"remote command, sudo", "web1", "", "", "echo $$", "", "", true,
       "Would execute:\n  ssh -o SendEnv=LC_* -t web1 sudo -E /tmp/.zembo-decode-env-$$ "
       "'echo $$'\n"},
      {"local command, password without sudo", "::1", "", "", "id", "pw", "", false,
       "Would execute:\n  sh -c \"/tmp/.zembo-decode-env-$$ 'id'\"\n"},
  };
  for (const auto& c : cases) {
    // The default connect timeout puts its bounding options after SendEnv.
    std::string want = c.want;
    const std::string plain = "ssh -o SendEnv=LC_* ";
    if (want.find(plain) != std::string::npos) {
      want.insert(want.find(plain) + plain.size(),
                  "-o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 ");
    }
    if (c.sudoPass.empty()) {
      unsetenv("LC_SUDO_PASS");
    } else {
      setenv("LC_SUDO_PASS", c.sudoPass.c_str(), 1);
    }
    config cfg;
    cfg.host = c.host;
    cfg.sshPort = c.port;
    cfg.sshKeyFile = c.key;
    cfg.command = c.command;
    cfg.sudo = c.sudo;
    auto made = makeTarget(cfg);
    ASSERT_TRUE(made) << c.name;
    const target& tgt = **made;
    const bool askpass = wantsAskpass(cfg.sudo);
    const helperPaths paths =
        c.workDir.empty() ? tmpHelperPaths("$$", askpass) : workDirHelperPaths(c.workDir, askpass);
    const hostCommand hc{.command = cfg.command,
                         .sudo = cfg.sudo,
                         .workDir = c.workDir,
                         .askpassPath = paths.askpass,
                         .decodePath = paths.decode};
    testing::internal::CaptureStdout();
    if (c.workDir.empty()) {
      EXPECT_FALSE(dryRunCommandOnly(tgt, hc)) << c.name;
    } else {
      printRemoteCommand(tgt, hc);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << c.name;
    tgt.closeConnection();  // removes the control directory made for it
  }
}

TEST_F(DryRunPlan, ConnectTimeoutZeroShowsNoBoundingOption) {
  config cfg;
  cfg.host = "web1";
  cfg.command = "ls";
  cfg.connectTimeout = 0;
  auto made = makeTarget(cfg);
  ASSERT_TRUE(made);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dryRunCommandOnly(**made, {.command = "ls", .decodePath = "/tmp/d"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Would execute:\n  ssh -o SendEnv=LC_* web1 /tmp/d 'ls'\n");
  (*made)->closeConnection();
}

}  // namespace
}  // namespace zembo
