#include "base/unicode_space.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct {
    std::string input, want;
  } cases[] = {
      {"  abc \n", "abc"},
      {"\t\v\f\r\nabc", "abc"},
      {"a b\tc", "a b\tc"},
      {"", ""},
      {" \n\t ", ""},
      {"\xc2\x85\xc2\xa0x\xe3\x80\x80", "x"},  // NEL, NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xe2\x80\x80\xe2\x80\x8a"
       "x"
       "\xe2\x80\xa8",
       "x"},  // EN QUAD, HAIR SPACE, LINE SEPARATOR
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // ZERO WIDTH SPACE is not space
      {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},  // MONGOLIAN VOWEL SEPARATOR is no longer space
      {" \xff \x80", "\xff \x80"},         // invalid bytes are text
      {" \xc2", "\xc2"},                   // a cut sequence too
      {"\xc3\xa9\xc2\xa0", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.input), c.want) << c.input;
}

TEST(IsUnicodeSpace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x200a, 0x202f, 0x205f, 0x3000})
    EXPECT_TRUE(isUnicodeSpace(c)) << static_cast<unsigned>(c);
  for (char32_t c : {0x08, 0x0e, 0x1f, 0x21, 0x200b, 0x180e, 0xfeff, 0x2060})
    EXPECT_FALSE(isUnicodeSpace(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace base
