/*
 * Checks the exact shell text that buildCmdStr makes from a hostCommand. One table holds inputs
 * and expected strings, and one loop builds a hostCommand from each row.
 */
#include "zembo/ssh.h"

#include <gtest/gtest.h>

namespace {

TEST(SshTest, CommandString) {
  struct {
    bool sudo;
    // Single-quoted in every row, even when empty (''). For it's the quote closes, an escaped one
    // follows and quoting reopens: 'it'\''s'.
    const char* command;
    // Empty: no "cd ... &&" in front, as in the row for ls.
    const char* dir;
    // Empty: sudo gets -E but no -A, and SUDO_ASKPASS is not set.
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
    // EXPECT lets the remaining rows run after a mismatch; the streamed string tells which row
    // failed.
    EXPECT_EQ(zembo::buildCmdStr(hc), c.want) << c.want;
  }
}

}  // namespace
