#include "zembo/helpers/become_access.h"

#include <gtest/gtest.h>

#include "base/join.h"

namespace zembo {
namespace {

// The command's user may read and run what the run put there, and write
// nothing: not the helpers, not a name in the directory.
TEST(BecomeAccess, GrantsReadAndExecuteOnly) {
  EXPECT_EQ(base::joinWords(commandUserAclArgs("/tmp/zembo-Ab12Cd", "pgadmin")),
            "setfacl -R -m u:pgadmin:rX /tmp/zembo-Ab12Cd");
  EXPECT_TRUE(needsCommandUserAccess(true, "pgadmin"));
  for (const auto& [sudo, user] :
       {std::pair{true, ""}, std::pair{true, "root"}, std::pair{false, "pgadmin"}}) {
    EXPECT_FALSE(needsCommandUserAccess(sudo, user)) << sudo << " " << user;
  }
}

}  // namespace
}  // namespace zembo
