/*
 * Pins down the edges of joining: no words, empty words and a separator other than the default.
 */
#include "base/join.h"

#include <gtest/gtest.h>

namespace {

TEST(Join, KeepsEveryWordAndItsPlace) {
  EXPECT_EQ(base::joinWords({}), "");
  EXPECT_EQ(base::joinWords({"ls", "-la"}), "ls -la");
  EXPECT_EQ(base::joinWords({"", "a", ""}), " a ");
  EXPECT_EQ(base::joinWords({"web", "db"}, ":"), "web:db");
}

}  // namespace
