/*
 * Checks the messages of checkZemboFlags word for word, the choice nearestOption makes from a
 * fixed list, and that the names from ownOptionNames are ones parseFleetOptions takes. The first
 * test runs against the real option lists, so a new option with a similar name can change its
 * suggestions.
 */
#include "kestrane/zembo_flags.h"

#include <gtest/gtest.h>

#include "kestrane/options.h"

namespace kestrane {
namespace {

TEST(ZemboFlags, OneErrorWithTheNearestOption) {
  struct {
    const char* name;
    std::vector<std::string> flags;
    std::string want;  // empty: zembo takes them
  } cases[] = {
      {"none", {}, ""},
      {"zembo's own", {"--sudo", "-E", "A=b", "--timeout", "5m", "-vk"}, ""},
      {"help goes through", {"--help"}, ""},
      {"kestrane's option misspelt",
       {"--sumary"},
       "unknown flag: --sumary (did you mean --summary?)"},
      {"zembo's option misspelt", {"--sduo"}, "unknown flag: --sduo (did you mean --sudo?)"},
      {"far from all", {"--frobnicate"}, "unknown flag: --frobnicate"},
      {"kestrane's option after the first argument",
       {"--summary"},
       "unknown flag: --summary (--summary is kestrane's own option: it goes before every other "
       "argument)"},
      {"bad value",
       {"--timeout", "5x"},
       "invalid argument \"5x\" for \"--timeout\" flag: invalid timeout \"5x\": a whole number "
       "with an optional unit s, m or h expected (90, 90s, 5m, 1h)"},
      {"value missing", {"-E"}, "flag needs an argument: \"E\" in -E"},
      {"unknown letter", {"-x"}, "unknown shorthand flag: \"x\" in -x"},
  };
  for (const auto& c : cases) {
    auto failed = checkZemboFlags(c.flags);
    // No error counts as an empty text, which is how the table marks flags that pass.
    EXPECT_EQ(failed ? failed->message() : "", c.want) << c.name;
  }
}

TEST(ZemboFlags, NearMeansAFewLettersAndNoTie) {
  const std::vector<std::string> known = {"--summary", "--sudo", "--sudo-user", "--env", "--dir"};
  // "--div" is one change from "--dir" and two from "--env": both are within the limit, and the
  // smaller distance wins without a tie.
  struct {
    const char* given;
    const char* want;
  } cases[] = {
      {"--sumary", "--summary"},
      {"--summray", "--summary"},
      {"--sudouser", "--sudo-user"},
      {"--en", "--env"},
      {"--xyzzy", ""},
      {"--di", "--dir"},
      {"--div", "--dir"},
      {"--ev", "--env"},
  };
  for (const auto& c : cases) EXPECT_EQ(nearestOption(c.given, known), c.want) << c.given;
  EXPECT_EQ(nearestOption("--abx", {"--abc", "--abd"}), "");  // as near to both
  // An exact match at distance 0 beats "--abd" at 1.
  EXPECT_EQ(nearestOption("--abc", {"--abc", "--abd"}), "--abc");
}

// Every name the suggestions offer is one that kestrane takes first.
TEST(ZemboFlags, KestranesNamesAreItsOptions) {
  for (const auto& name : ownOptionNames()) {
    // The "1" is there for options that need a value. If the name were not taken, all four words
    // would be left in rest; a switch leaves three.
    auto parsed = parseFleetOptions({name, "1", "web", "x"});
    ASSERT_TRUE(parsed) << name;
    EXPECT_NE(parsed->rest.size(), 4u) << name;
  }
}

}  // namespace
}  // namespace kestrane
