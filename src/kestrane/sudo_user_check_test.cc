/*
 * Feeds option lists to checkSudoUsers and compares the whole error message, or expects none,
 * covering separate, attached, empty and missing values and words that belong to another option.
 */
#include "kestrane/sudo_user_check.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

TEST(SudoUserCheck, RefusesTheFirstNameThatIsNotPlain) {
  const struct {
    std::vector<std::string> flags;
    const char* want;  // nullptr: passes
  } cases[] = {
      {{}, nullptr},
      {{"--sudo", "--sudo-user", "postgres"}, nullptr},
      {{"--sudo-user="}, nullptr},
      {{"--sudo-user", "app:rwx,o:"}, "invalid --sudo-user \"app:rwx,o:\": holds \":\""},
      {{"--sudo-user=app,o::rwx"}, "invalid --sudo-user \"app,o::rwx\": holds \",\""},
      {{"--sudo-user", "ok", "--sudo-user", "a b"}, "invalid --sudo-user \"a b\": holds a blank"},
      // The value of another option is no --sudo-user, whatever it says.
      {{"--before", "--sudo-user=a:b"}, nullptr},
      {{"--sudo-flag", "--sudo-user", "x:y"}, nullptr},
      {{"--sudo-user"}, nullptr},
  };
  for (const auto& c : cases) {
    auto failed = checkSudoUsers(c.flags);
    if (c.want == nullptr) {
      // The message is read only when the expectation fails, which is when there is an error to
      // read.
      EXPECT_FALSE(failed) << failed->message();
    } else {
      // The word "passed" matches no wanted message, so a missing error shows up as a plain
      // mismatch.
      EXPECT_EQ(failed ? failed->message() : "passed", c.want);
    }
  }
}

}  // namespace
}  // namespace kestrane
