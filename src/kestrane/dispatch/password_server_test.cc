/*
 * Runs the password server inside the test process and asks it questions through askPassword,
 * becomePassMain and the built kestrane program. Together the tests follow a password from the
 * server's map to the environment of the program that a job starts, and check the statuses
 * returned when none arrives.
 */
#include "kestrane/dispatch/password_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/environment.h"
#include "base/process.h"

namespace kestrane {
namespace {

TEST(PasswordServer, EachJobGetsItsOwnPasswordOnceAndNothingAfterTheRun) {
  const std::string name = newPasswordSocketName();
  EXPECT_NE(name, newPasswordSocketName());
  {
    auto server = passwordServer::start(name, {{0, "pw zero"}, {7, "pw'7\n"}});
    ASSERT_TRUE(server) << server.err().message();
    // The quote and the line end come back unchanged, and the failed questions that follow do not
    // use up the password of job 0.
    EXPECT_EQ(askPassword(name, 7), "pw'7\n");
    EXPECT_EQ(askPassword(name, 7), "");
    EXPECT_EQ(askPassword(name, 3), "");
    EXPECT_EQ(askPassword(name, 0), "pw zero");
    // A second server cannot take the name while the first holds it.
    EXPECT_FALSE(passwordServer::start(name, {}));
  }
  // The server went with the block above, so nothing listens at the name any more.
  EXPECT_EQ(askPassword(name, 0), "");
}

TEST(PasswordServer, TheModeStartsNothingWithoutAPassword) {
  // Nobody listens at the fresh name, so this gets past the argument check and fails on the
  // missing password; the next two fail on their arguments, before any connection.
  EXPECT_EQ(becomePassMain({newPasswordSocketName(), "0", "false"}), 1);
  EXPECT_EQ(becomePassMain({"name", "x", "true"}), 2);
  EXPECT_EQ(becomePassMain({"name", "0"}), 2);
}

TEST(PasswordServer, TheModeHandsZemboItsPasswordInTheEnvironmentOfTheExec) {
  const std::string name = newPasswordSocketName();
  auto server = passwordServer::start(name, {{4, "pw 4"}});
  ASSERT_TRUE(server) << server.err().message();
  std::string seen;
  // "env -0" stands in for zembo and prints the environment it was given, each entry ended by a
  // NUL.
  auto failed = base::runCommand({.program = KESTRANE_PROGRAM,
                                  .args = {kBecomePassMode, name, "4", "env", "-0"},
                                  .in = base::stdio::null(),
                                  .out = base::stdio::capture()},
                                 &seen);
  ASSERT_FALSE(failed) << failed->message();
  auto want = base::environment::current();
  want.set("ZEMBO_VAL_SUDO_PASS", "pw 4");
  std::string wanted;
  for (const auto& e : want.entries()) wanted += e + '\0';
  EXPECT_EQ(seen, wanted);
  // The variable was set for the started program, not in this process.
  EXPECT_EQ(getenv("ZEMBO_VAL_SUDO_PASS"), nullptr);
}

}  // namespace
}  // namespace kestrane
