/*
 * Fixes the exact text shellJoin gives: plain words stay as they are, any other word, the empty
 * one included, is wrapped in $'...', and blanks stand between words.
 */
#include "kestrane/bash_word.h"

#include <gtest/gtest.h>

#include "kestrane/test_words.h"

namespace kestrane {
namespace {

TEST(ShellJoin, QuotesEveryWordThatIsNotPlain) {
  struct testCase {
    words input;
    std::string want;
  };
  // In the row with a backslash and a quote, both get a backslash of their own, so four characters
  // stand inside the quotes. Bytes beyond ASCII cause quoting but are not escaped themselves.
  const std::vector<testCase> cases = {
      {{"zembo", "--sudo", "web1", "--", "uname", "-a"}, "zembo --sudo web1 -- uname -a"},
      {{"a@b%c+d=e:f,g./h-i_j"}, "a@b%c+d=e:f,g./h-i_j"},
      {{"a b"}, "$'a b'"},
      {{"it's"}, "$'it\\'s'"},
      {{""}, "$''"},
      {{"x", "", "y"}, "x $'' y"},
      {{"line1\nline2"}, "$'line1\\nline2'"},
      {{"a\tb"}, "$'a\\tb'"},
      {{"back\\slash"}, "$'back\\\\slash'"},
      {{"\\'"}, "$'\\\\\\''"},
      {{"a;b", "c|d", ">f", "*", "#x", "~", "{y}", "!z", "$HOME"},
       "$'a;b' $'c|d' $'>f' $'*' $'#x' $'~' $'{y}' $'!z' $'$HOME'"},
      {{"caf\xc3\xa9"}, "$'caf\xc3\xa9'"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shellJoin(c.input), c.want) << show(c.input);
}

}  // namespace
}  // namespace kestrane
