/*
 * Pins down which limit texts are accepted and which refused, with the edges in a table: leading
 * zeros, stray spaces, combined units and the upper bound.
 */
#include "zembo/inputs/time_limits.h"

#include <gtest/gtest.h>

namespace zembo {
namespace {

TEST(ParseDuration, UnitsAndRefusals) {
  struct {
    const char* text;
    long long seconds;  // -1: refused
  } cases[] = {
      {"90", 90},
      {"90s", 90},
      {"5m", 300},
      {"1h", 3600},
      {"0", 0},
      {"0s", 0},
      {"007", 7},
      {"", -1},
      {"s", -1},
      {"1.5h", -1},
      {"-1", -1},
      {"5 m", -1},
      {"5M", -1},
      {"1d", -1},
      {"5ms", -1},
      {"1h30m", -1},
      {" 5", -1},
      {"2147483647", 2147483647},
      {"2147483648", -1},
      {"2147483647h", -1},
      {"99999999999999999999", -1},
  };
  // "2147483647h" passes the digit scan and is refused only by the check against the unit, unlike
  // "2147483648", which fails while scanning.
  for (const auto& c : cases) {
    auto parsed = parseDuration(c.text);
    if (c.seconds < 0) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_NE(parsed.err().message().find("invalid timeout"), std::string::npos);
    } else {
      // ASSERT leaves the test here, so a refused text is never dereferenced below.
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->count(), c.seconds) << c.text;
    }
  }
}

TEST(ParseConnectTimeout, WholeSecondsOnly) {
  EXPECT_EQ(*parseConnectTimeout("10"), 10);
  EXPECT_EQ(*parseConnectTimeout("0"), 0);
  // "10s" would do as a duration but not here; "99999999999" is all digits and fails on range
  // alone.
  for (const char* bad : {"", "10s", "-1", "1.5", "x", "99999999999"}) {
    EXPECT_FALSE(parseConnectTimeout(bad)) << bad;
  }
}

TEST(DurationText, BareNumbersGainSeconds) {
  EXPECT_EQ(durationText("3"), "3s");
  EXPECT_EQ(durationText("3s"), "3s");
  EXPECT_EQ(durationText("5m"), "5m");
}

}  // namespace
}  // namespace zembo
