#include "base/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct globCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// Many stars against a long text that almost matches: plain backtracking
// tries every way to share the text among the stars and would not finish.
TEST(Glob, ManyStarsStayCheap) {
  const std::string as(200, 'a'), asThenSlash = as + "/";
  const globCase cases[] = {
      {"*a*a*a*a*a*a*a*a*a*a*b", as.c_str(), false},
      {"*a*a*a*a*a*a*a*a*a*a*", as.c_str(), true},
      {"*?**?*?*?*?*?x+", asThenSlash.c_str(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::globMatch(c.pattern, c.text), c.matches) << c.pattern;
  }
  EXPECT_TRUE(base::globMatch("*a*a*a*a*a*a*a*a*a*a*b", as + "b"));
  EXPECT_FALSE(base::globMatch("*a*/*a*a*a*a*a*a*a*b", as + "/" + as));
  EXPECT_TRUE(base::globMatch("*a*/*a*a*a*a*a*a*a*b", as + "/" + as + "b"));
}

TEST(Glob, Table) {
  const globCase cases[] = {
      {"*", "", true},
      {"*", ".env", true},
      {"*", "a/b", false},
      {"**", "abc", true},
      {"**", "a/b", false},
      {"*.log", "a.log", true},
      {"*.log", "a.log.1", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"build/*", "build/x.o", true},
      {"build/*", "build/sub/y.o", false},
      {"?", "a", true},
      {"?", "é", true},  // one UTF-8 character, two bytes
      {"??", "é", false},
      {"?", "/", false},
      {"a?c", "abc", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-z]x", "qx", true},
      {"[a-z]", "Q", false},
      {"[^a-z]", "Q", true},
      {"[^a-z]", "q", false},
      {"[à-ÿ]", "é", true},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[a\\-z]", "b", false},
      {"[/]", "/", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\", "a", false},  // trailing backslash
      {"a\\", "a\\", false},
      {"[abc", "a", false},  // unterminated
      {"[]", "]", false},    // empty class
      {"[]a]", "a", false},  // misplaced "]"
      {"[-a]", "-", false},  // misplaced "-"
      {"[a-]", "a", false},
      {"[^]", "a", false},
      {"x[", "y", false},  // malformed even where the text differs first
      {"FOO_*", "FOO_BAR", true},
      {"FOO_*", "FOOBAR", false},
      {"./a.log", "a.log", false},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"\xff", "\xff", true},  // bytes that are not UTF-8 match themselves
      {"?", "\xff", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::globMatch(c.pattern, c.text), c.matches)
        << "pattern " << c.pattern << " text " << c.text;
  }
}

}  // namespace
