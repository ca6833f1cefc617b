/*
 * Compares the quoting functions with literal results. The C++ literals add a layer of escaping of
 * their own: "\"\\xff\"" is the six characters "\xff", quotes included.
 */
#include "base/shell_quote.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellQuote, SingleQuote) {
  EXPECT_EQ(base::shellSingleQuote(""), "''");
  EXPECT_EQ(base::shellSingleQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(base::shellSingleQuote("bash ./install -f"), "'bash ./install -f'");
}

TEST(ShellQuote, QuoteIfNeeded) {
  EXPECT_EQ(base::quoteIfNeeded("/tmp/zembo-Ab12Cd"), "/tmp/zembo-Ab12Cd");
  EXPECT_EQ(base::quoteIfNeeded("user@host:a,b+c=d%e_f"), "user@host:a,b+c=d%e_f");
  EXPECT_EQ(base::quoteIfNeeded("/tmp/a b"), "'/tmp/a b'");
  EXPECT_EQ(base::quoteIfNeeded("/tmp/$x"), "'/tmp/$x'");
  EXPECT_EQ(base::quoteIfNeeded("/tmp/é"), "'/tmp/é'");
  EXPECT_EQ(base::quoteIfNeeded(""), "''");
}

TEST(ShellQuote, GoQuote) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x01\x1b\x7f", "\"\\x01\\x1b\\x7f\""},
      {"héllo ✓", "\"héllo ✓\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"'single'", "\"'single'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::goQuote(c.in), c.out) << c.in;
  // Kept out of the table because a const char* would end at the NUL; the explicit length 3
  // carries it through.
  EXPECT_EQ(base::goQuote(std::string("a\0b", 3)), "\"a\\x00b\"");
}

}  // namespace
