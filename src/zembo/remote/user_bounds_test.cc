/*
 * Checks how the user's bounds are found and what they change in the ssh arguments. The first two
 * tests work on given text and settings alone. The last two go through findUserBounds(), which may
 * start the ssh on PATH; "ssh -G" connects to nothing, so the host name need not resolve.
 */
#include "zembo/remote/user_bounds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "zembo/remote/target.h"

namespace zembo {
namespace {

using args = std::vector<std::string>;

TEST(UserBounds, FoundInTheConfigurationSshPrints) {
  struct {
    const char* text;
    bool connect, alive;
  } cases[] = {
      {"serveralivecountmax 3\nserveraliveinterval 0\nconnecttimeout none\n", false, false},
      {"serveralivecountmax 3\nserveraliveinterval 2\nconnecttimeout 5\n", true, true},
      {"connecttimeout 5", true, false},
      {"serveralivecountmax 1\n", false, true},
      {"user root\nport 22\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    userBounds found = boundsInSshConfig(c.text);
    EXPECT_EQ(found.connectTimeout, c.connect) << c.text;
    EXPECT_EQ(found.serverAlive, c.alive) << c.text;
  }
  EXPECT_EQ(boundsInSshConfig("connecttimeout 5\n").connectSeconds, 5);
  // Both spellings name one key, and the first value stays: 3, not 9.
  userBounds given = boundsInOptions({"Compression=no", "connecttimeout=3", "ConnectTimeout=9"});
  EXPECT_TRUE(given.connectTimeout);
  EXPECT_EQ(given.connectSeconds, 3);
  EXPECT_FALSE(given.serverAlive);
  EXPECT_TRUE(boundsInOptions({"ServerAliveCountMax=2"}).serverAlive);
}

TEST(UserBounds, OursStandOnlyWhereTheUsersDoNot) {
  sshSettings ssh{.host = "web1", .controlSocket = "/s", .connectTimeout = 10};
  auto tail = [&] {
    args all = sshBaseArgs(ssh);
    // Zembo's own bounds and the user's options come after this argument, so the comparisons need
    // sshBaseArgs() to put it in.
    auto at = std::find(all.begin(), all.end(), "SendEnv=LC_*");
    return args(at + 1, all.end());
  };
  EXPECT_EQ(tail(), (args{"-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=15", "-o",
                          "ServerAliveCountMax=4"}));
  ssh.fromUser.serverAlive = true;
  EXPECT_EQ(tail(), (args{"-o", "ConnectTimeout=10"}));
  // The flag alone takes zembo's ConnectTimeout=10 away; the 3 seconds come from the options.
  ssh.fromUser.connectTimeout = true;
  ssh.options = {"ConnectTimeout=3"};
  EXPECT_EQ(tail(), (args{"-o", "ConnectTimeout=3"}));
}

// A real ssh -G over a configuration of the test's own (-F in the options
// cannot be given; the ssh found first on PATH reads the user's files).
TEST(UserBounds, AskedOfSshOnlyWhenTheOptionsLeaveSomethingToFind) {
  sshSettings ssh{.host = "zembo-bounds-test.invalid",
                  .options = {"ConnectTimeout=4", "ServerAliveInterval=2"},
                  .connectTimeout = 10};
  userBounds found = findUserBounds(ssh);
  EXPECT_TRUE(found.connectTimeout);
  EXPECT_TRUE(found.serverAlive);
  // Now ssh is asked about the keep-alive. Its answer depends on the user's files, so only the
  // timeout is checked, which holds even if ssh fails.
  ssh.options = {"ConnectTimeout=4"};
  found = findUserBounds(ssh);
  EXPECT_TRUE(found.connectTimeout);
}

// The run's own ssh configuration file is the one ssh -G reads.
TEST(UserBounds, ReadFromTheRunsSshConfigurationFile) {
  // mkstemp writes the final name over the X's, so this has to be a writable array.
  char path[] = "/tmp/zembo-bounds-cfg-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "Host zembo-bounds-test.invalid\n  ConnectTimeout 2\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  sshSettings ssh{.host = "zembo-bounds-test.invalid", .connectTimeout = 10};
  // Holds only where the user's own files set no timeout for this host.
  EXPECT_FALSE(findUserBounds(ssh).connectTimeout);
  ssh.configFile = path;
  userBounds found = findUserBounds(ssh);
  // Needs a working ssh: a failed "ssh -G" would leave the timeout unset.
  EXPECT_TRUE(found.connectTimeout);
  EXPECT_EQ(found.connectSeconds, 2);
  ::unlink(path);
}

}  // namespace
}  // namespace zembo
