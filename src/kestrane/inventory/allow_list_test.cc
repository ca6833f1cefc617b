/*
 * Checks loadAllowPatterns on real files in a fresh temporary directory, and allowListSummary on
 * lists built by hand. Most tests are tables: each row is written over the same deploy/zembo.yml,
 * loaded through a script path beside it, and compared with the patterns or the error message it
 * must give. The script itself is never created, as only its directory matters.
 */
#include "kestrane/inventory/allow_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kestrane {
namespace {

namespace fs = std::filesystem;

class AllowList : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/kestrane-allow.XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test writes to paths built
    // on an empty dir_.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    fs::create_directories(dir_ + "/deploy");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opening the stream empties an existing file, which lets the rows of a table reuse one name.
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next line loads it.
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ + "/" + rel) << text;
  }
  std::string dir_;
};

// The brackets show where entries begin and end, so one entry "A B" differs from two entries, and
// an empty list shows as "".
std::string show(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& s : w) out += "[" + s + "]";
  return out;
}

TEST_F(AllowList, ReadsAllowThenRequiredUpperCasedAndIgnoresOtherKeys) {
  struct testCase {
    std::string yaml, want;
  };
  // The rows with "" and a bare "env:" expect an empty list from a file that exists. The last row
  // shows that a number and a boolean are taken by their text.
  const std::vector<testCase> cases = {
      {"env:\n  allow: [foo_*, Bar]\n  required: [db_url]\n  value: {X: 1}\nexclude: [a]\n"
       "mystery: 3\n",
       "[FOO_*][BAR][DB_URL]"},
      {"", ""},
      {"exclude: [x]\n", ""},
      {"env:\n", ""},
      {"env:\n  required: ['*']\n", "[*]"},
      {"env:\n  allow: ['**', 'app?']\n", "[**][APP?]"},
      {"env:\n  allow: [1, true]\n", "[1][TRUE]"},
  };
  for (const auto& c : cases) {
    write("deploy/zembo.yml", c.yaml);
    // The "./" in the script's path must be gone from the reported path, which is compared below.
    auto list = loadAllowPatterns(dir_ + "/deploy/./install");
    ASSERT_TRUE(list) << c.yaml << ": " << list.err().message();
    EXPECT_EQ(list->path, dir_ + "/deploy/zembo.yml") << c.yaml;
    EXPECT_EQ(show(list->allowPatterns), c.want) << c.yaml;
  }
}

TEST_F(AllowList, RefusesBadFiles) {
  struct testCase {
    std::string yaml, wantStart;
  };
  const std::string path = dir_ + "/deploy/zembo.yml";
  // The first row's message starts with the path and not with "parse ", since that file is
  // well-formed and is refused only when its entries are looked at.
  const std::vector<testCase> cases = {
      {"env:\n  allow: [FOO_*, '*']\n",
       path + ": env.allow may not contain bare '*' (use a prefix like 'FOO_*')"},
      {"env: [a]\n", "parse " + path + ": "},
      {"env:\n  allow: FOO\n", "parse " + path + ": "},
      {"env:\n  allow: [[a]]\n", "parse " + path + ": "},
      {"- a\n", "parse " + path + ": "},
      {"env: {allow: [a\n", "parse " + path + ": "},
  };
  for (const auto& c : cases) {
    write("deploy/zembo.yml", c.yaml);
    auto list = loadAllowPatterns(dir_ + "/deploy/install");
    ASSERT_FALSE(list) << c.yaml;
    // rfind with position 0 can match only at the start, so this tests a prefix; the parser's
    // wording after it is left to the next test.
    EXPECT_EQ(list.err().message().rfind(c.wantStart, 0), 0u)
        << c.yaml << " gave " << list.err().message();
  }
}

// The parser's message names the place of the node or of the stop, as
// yaml-cpp words its own exceptions.
TEST_F(AllowList, WordsAProblemWithItsLineAndColumn) {
  struct testCase {
    std::string yaml, want;
  };
  const std::vector<testCase> cases = {
      {"- a\n", "line 1, column 1: the file is not a mapping"},
      {"env: [a]\n", "line 1, column 6: env is not a mapping"},
      {"env:\n  allow: FOO\n", "line 2, column 10: allow is not a list"},
      {"env:\n  allow: [[a]]\n", "line 2, column 11: allow entry is not a text"},
      {"env: {required: [[x]], allow: y}\n", "line 1, column 31: allow is not a list"},
      {"env: {allow: [a\n", "line 2, column 1: end of sequence flow not found"},
      {"x: *nope\n", "line 1, column 4: the referenced anchor is not defined"},
  };
  for (const auto& c : cases) {
    write("deploy/zembo.yml", c.yaml);
    auto list = loadAllowPatterns(dir_ + "/deploy/install");
    ASSERT_FALSE(list) << c.yaml;
    EXPECT_EQ(list.err().message(),
              "parse " + dir_ + "/deploy/zembo.yml: yaml-cpp: error at " + c.want)
        << c.yaml;
  }
}

// zembo refuses a file whose aliases stand for too much; so does kestrane,
// before it runs any zembo.
TEST_F(AllowList, RefusesWhatAliasesWouldBlowUp) {
  // Each level lists the one before it ten times: a0 has 10 texts, a1 stands for 100, and a6 for
  // 10 million, all from seven short lines.
  std::string manyNodes = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 7; ++i) {
    manyNodes +=
        "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1);
    for (int j = 1; j < 10; ++j) manyNodes += ", *a" + std::to_string(i - 1);
    manyNodes += "]\n";
  }
  // Few nodes but much text: 17001 aliases of 1000 characters stand for about 17 million
  // characters. The closing bracket is added in the loop below.
  std::string muchText = "s: &s " + std::string(1000, 'x') + "\nx: [*s";
  for (int i = 0; i < 17000; ++i) muchText += ", *s";
  // The third text is a list that contains itself, so expanding it would never end.
  for (const std::string& text : {manyNodes, muchText + "]\n", std::string("a: &a [*a]\n")}) {
    // A well-formed env section follows each text, so the refusal can come only from the aliases
    // before it.
    write("deploy/zembo.yml", text + "env: {allow: [APP_*]}\n");
    auto list = loadAllowPatterns(dir_ + "/deploy/install");
    ASSERT_FALSE(list) << text.substr(0, 40);
    EXPECT_EQ(list.err().message(),
              "parse " + dir_ + "/deploy/zembo.yml: too large after expanding aliases");
  }
  // Aliases within the limit work as usual, and naming one twice gives its pattern twice.
  write("deploy/zembo.yml", "p: &p APP_*\nenv: {allow: [*p, *p], required: &r [TOKEN]}\nx: *r\n");
  auto list = loadAllowPatterns(dir_ + "/deploy/install");
  ASSERT_TRUE(list) << list.err().message();
  EXPECT_EQ(show(list->allowPatterns), "[APP_*][APP_*][TOKEN]");
}

TEST_F(AllowList, MissingFileOrScriptGivesNoListButUnreadableIsAnError) {
  auto none = loadAllowPatterns("");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->path, "");
  auto missing = loadAllowPatterns(dir_ + "/deploy/install");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->path, "");
  EXPECT_TRUE(missing->allowPatterns.empty());

  // A directory in the file's place exists, so it must give an error and not count as a missing
  // file.
  fs::create_directories(dir_ + "/deploy/zembo.yml");
  auto directory = loadAllowPatterns(dir_ + "/deploy/install");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.err().message(), "read " + dir_ + "/deploy/zembo.yml: not a regular file");

  // Here "plain" is a file used as a directory. The system error for that differs from a missing
  // file and must be reported too.
  write("plain", "x");
  auto notDir = loadAllowPatterns(dir_ + "/plain/install");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.err().message(), "read " + dir_ + "/plain/zembo.yml: Not a directory");
}

TEST(AllowListSummary, NamesTheFileOrItsAbsence) {
  EXPECT_EQ(allowListSummary({.path = "deploy/zembo.yml", .allowPatterns = {"A", "B_*"}}, "x"),
            "Loaded allowlist from deploy/zembo.yml: A B_*");
  // With a path but no patterns the line still names the file and ends after the colon and blank.
  EXPECT_EQ(allowListSummary({.path = "zembo.yml"}, "uname"), "Loaded allowlist from zembo.yml: ");
  EXPECT_EQ(allowListSummary({}, "./run.sh"),
            "No zembo.yml beside ./run.sh; hostvars will not be passed");
  EXPECT_EQ(allowListSummary({}, ""), "");
}

}  // namespace
}  // namespace kestrane
