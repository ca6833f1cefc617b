/*
 * Compares the strings of buildCmdStr with the exact text the host's shell is to receive. A table
 * covers the directory, the askpass helper and the quoting; a second test adds the sudo user and
 * flags, then changes one record step by step to show which parts disappear with which field.
 */
#include "zembo/remote/host_command.h"

#include <gtest/gtest.h>

namespace {

// An askpass path brings both SUDO_ASKPASS and -A, while sudo without one gets only -E. The quote
// in "it's" closes the quoted word, is escaped and opens it again, and an empty command still
// yields '' so that the helper gets its argument.
TEST(HostCommand, CommandString) {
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
    zembo::hostCommand hc{.command = c.command,
                          .sudo = c.sudo,
                          .workDir = c.dir,
                          .askpassPath = c.askpass,
                          .decodePath = c.decode};
    EXPECT_EQ(zembo::buildCmdStr(hc), c.want) << c.want;
  }
}

TEST(HostCommand, BecomeUserAndFlagsStandBetweenSudoAndTheHelper) {
  zembo::hostCommand hc{.command = "id -un",
                        .sudo = true,
                        .sudoUser = "pgadmin",
                        .sudoFlags = {"-H", "-p", "pass word:"},
                        .workDir = "/w",
                        .askpassPath = "/w/.zembo-askpass",
                        .decodePath = "/w/.zembo-decode-env"};
  EXPECT_EQ(zembo::buildCmdStr(hc),
            "cd /w && SUDO_ASKPASS=/w/.zembo-askpass sudo -E -A -H -p 'pass word:' -u pgadmin "
            "/w/.zembo-decode-env 'id -un'");
  // A user with shell characters stays one word; without sudo neither is used.
  hc.sudoUser = "a;b";
  hc.sudoFlags.clear();
  // Without the helper's path both the SUDO_ASKPASS assignment and -A must go.
  hc.askpassPath.clear();
  EXPECT_EQ(zembo::buildCmdStr(hc), "cd /w && sudo -E -u 'a;b' /w/.zembo-decode-env 'id -un'");
  // The user is still set here, so its absence from the string comes from the sudo switch alone.
  hc.sudo = false;
  EXPECT_EQ(zembo::buildCmdStr(hc), "cd /w && /w/.zembo-decode-env 'id -un'");
}

}  // namespace
