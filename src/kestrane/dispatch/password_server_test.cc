#include "kestrane/dispatch/password_server.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

TEST(PasswordServer, EachJobGetsItsOwnPasswordOnceAndNothingAfterTheRun) {
  const std::string name = newPasswordSocketName();
  EXPECT_NE(name, newPasswordSocketName());
  {
    auto server = passwordServer::start(name, {{0, "pw zero"}, {7, "pw'7\n"}});
    ASSERT_TRUE(server) << server.err().message();
    EXPECT_EQ(askPassword(name, 7), "pw'7\n");
    EXPECT_EQ(askPassword(name, 7), "");
    EXPECT_EQ(askPassword(name, 3), "");
    EXPECT_EQ(askPassword(name, 0), "pw zero");
    // A second server cannot take the name while the first holds it.
    EXPECT_FALSE(passwordServer::start(name, {}));
  }
  EXPECT_EQ(askPassword(name, 0), "");
}

TEST(PasswordServer, TheModeStartsNothingWithoutAPassword) {
  EXPECT_EQ(becomePassMain({newPasswordSocketName(), "0", "false"}), 1);
  EXPECT_EQ(becomePassMain({"name", "x", "true"}), 2);
  EXPECT_EQ(becomePassMain({"name", "0"}), 2);
}

}  // namespace
}  // namespace kestrane
