#include "kestrane/dispatch/bash_word.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "kestrane/common/test_words.h"

namespace kestrane {
namespace {

// Words that bash would split, expand, glob, unquote or read as an escape,
// and bytes that are not text.
const words kAwkwardWords = {
    "",
    " ",
    "a b",
    "it's",
    "'",
    "''",
    "\"",
    "\\",
    "\\'",
    "x\\",
    "\\n",
    "\\x41",
    "\\u00e9",
    "\\c",
    "line1\nline2",
    "\t",
    "\r",
    "\x01\x1b[0m\x1f\x7f",
    "caf\xc3\xa9",
    "\xff\xfe",
    "$HOME",
    "${HOME}",
    "$(id)",
    "`id`",
    "$'x'",
    "$\"x\"",
    "!z",
    "!!",
    "*",
    "?",
    "[a]",
    "~",
    "~root",
    "{a,b}",
    "a;b",
    "a|b",
    "a&b",
    ">f",
    "<f",
    "#x",
    "-n",
    "-e",
    "--",
    "%s",
    "a=b c",
    "zembo",
    "web1.example.test",
};

// The words as the bash line `printf '%s\0' LINE` prints them, in locale `locale`.
words bashWords(const std::string& line, const std::string& locale) {
  std::string out;
  auto failed =
      base::runCommand({.program = "env",
                        .args = {"LC_ALL=" + locale, "bash", "-c", "printf '%s\\0' " + line},
                        .out = base::stdio::capture()},
                       &out);
  EXPECT_FALSE(failed) << line << ": " << (failed ? failed->message() : "");
  words got;
  for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
    got.push_back(out.substr(start, end - start));
  return got;
}

TEST(ShellJoin, EveryWordReachesBashAsGivenOnOneLine) {
  const words longWord = {std::string(5000, 'x') + "'\n" + std::string(5000, '$')};
  for (const char* locale : {"C", "C.UTF-8"}) {
    EXPECT_EQ(bashWords(shellJoin(kAwkwardWords), locale), kAwkwardWords) << locale;
    EXPECT_EQ(bashWords(shellJoin(longWord), locale), longWord) << locale;
  }
  // The per-host form gives parallel one job a line.
  EXPECT_EQ(shellJoin(kAwkwardWords).find('\n'), std::string::npos);
}

TEST(ShellJoin, PlainWordsStayAsTheyAre) {
  // The verbose display shows these words as a user would type them.
  const words plain = {"zembo", "--sudo", "web1", "--", "uname", "-a", "a@b%c+d=e:f,g./h-i_j"};
  EXPECT_EQ(shellJoin(plain), "zembo --sudo web1 -- uname -a a@b%c+d=e:f,g./h-i_j");
  EXPECT_EQ(shellJoin({}), "");
}

TEST(EscapeQuotes, EveryWordReachesBashBetweenSingleQuotes) {
  std::string line;
  for (const auto& word : kAwkwardWords) line += " '" + escapeQuotes(word) + "'";
  EXPECT_EQ(bashWords(line, "C"), kAwkwardWords);
}

}  // namespace
}  // namespace kestrane
