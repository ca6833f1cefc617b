/*
 * Checks error texts and the status behind them, from creation through repeated wrapping.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, WrapKeepsChildStatus) {
  auto inner = base::error::childFailed(base::exitStatus::exited(3));
  EXPECT_EQ(inner.message(), "exit status 3");
  // The second wrap goes around the first one's whole result, so its prefix ends up outermost.
  auto outer = inner.wrap("before command failed: ").wrap("x: ", " (y)");
  EXPECT_EQ(outer.message(), "x: before command failed: exit status 3 (y)");
  ASSERT_TRUE(outer.childStatus().has_value());
  EXPECT_EQ(outer.childStatus()->passOn(), 3);
}

TEST(Error, PlainErrorHasNoStatus) {
  base::error e("missing required environment variables: A");
  // Wrapping must not invent a status where there was none.
  EXPECT_FALSE(e.wrap("p: ").childStatus().has_value());
}

TEST(Error, SignalDescription) {
  auto st = base::exitStatus::killedBy(9);
  EXPECT_EQ(st.describe(), "signal: killed");
  EXPECT_EQ(st.passOn(), 255);
  EXPECT_EQ(base::exitStatus::killedBy(15).describe(), "signal: terminated");
}

}  // namespace
