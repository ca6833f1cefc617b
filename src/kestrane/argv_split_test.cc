/*
 * Tests the split of a fleet command line, the file test it uses by default and the list of
 * value-taking options it relies on. The split tests pass in their own exists function, so the
 * files in the working directory do not affect them. The file test builds its paths in a new
 * temporary directory. The option list is compared with the help of a zembo program that is really
 * run, so ZEMBO_PROGRAM must name one that starts.
 */
#include "kestrane/argv_split.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include "kestrane/common/test_words.h"

#include <fstream>
#include <set>
#include <sstream>

#include "base/process.h"

namespace kestrane {
namespace {

TEST(SplitArgs, SortsFlagsSpecifiersAndCommand) {
  // Empty specifiers mark a row that must fail; its other expected fields are then not looked at.
  struct testCase {
    words input;
    words zemboFlags, specifiers, commandArgs;
    std::string scriptPath, pattern;
  };
  // Rows worth tracing: in "-p -- web -- id" the first "--" is the value of -p, so the second one
  // separates. In "all -- -- ls" the cut is at the first, and the script path skips both to reach
  // ls. "web db" has no slash and no file, so the last of the two words is the command. In "web
  // --sudo -b" nothing follows -b and a single positional remains, which can't be both host and
  // command.
  const std::vector<testCase> cases = {
      {{"proxy", "./deploy/install"},
       {},
       {"proxy"},
       {"./deploy/install"},
       "./deploy/install",
       "proxy"},
      {{"--dry-run", "proxy", "website", "./deploy/install", "--verbose"},
       {"--dry-run", "--verbose"},
       {"proxy", "website"},
       {"./deploy/install"},
       "./deploy/install",
       "proxy:website"},
      {{"web:&prod", "--", "systemctl", "restart", "app"},
       {},
       {"web:&prod"},
       {"--", "systemctl", "restart", "app"},
       "systemctl",
       "web:&prod"},
      {{"-e", "build", "all", "./run.sh"},
       {"-e", "build"},
       {"all"},
       {"./run.sh"},
       "./run.sh",
       "all"},
      {{"--exclude=build", "all", "./run.sh"},
       {"--exclude=build"},
       {"all"},
       {"./run.sh"},
       "./run.sh",
       "all"},
      {{"all", "./run.sh", "-x", "prod"}, {"-x"}, {"all"}, {"./run.sh", "prod"}, "./run.sh", "all"},
      {{"web", "db"}, {}, {"web"}, {"db"}, "db", "web"},
      {{"web", "db", "run"}, {}, {"web", "db"}, {"run"}, "run", "web:db"},
      {{"all", "--", "--", "ls"}, {}, {"all"}, {"--", "--", "ls"}, "ls", "all"},
      {{"-E", "A=1", "--env=B=2", "-nE", "web", "--", "uname", "-a"},
       {"-E", "A=1", "--env=B=2", "-nE"},
       {"web"},
       {"--", "uname", "-a"},
       "uname",
       "web"},
      {{"-p", "--", "web", "--", "id"}, {"-p", "--"}, {"web"}, {"--", "id"}, "id", "web"},
      {{"", "web", "x/y"}, {}, {"", "web"}, {"x/y"}, "x/y", ":web"},
      {{"web", "a:b", "--", "id"}, {}, {"web", "a:b"}, {"--", "id"}, "id", "web:a:b"},
      {{"web", "--"}, {}, {"web"}, {"--"}, "", "web"},
      {{"web", "--sudo", "-b"}, {"--sudo", "-b"}, {}, {}, "", ""},
  };
  for (const auto& c : cases) {
    // With no file ever found, a script is recognised by its slash or by being last.
    auto split = splitArgs(c.input, [](const std::string&) { return false; });
    if (c.specifiers.empty()) {
      // ASSERT rather than EXPECT, because reading a split that failed, or the error of one that
      // succeeded, would be meaningless.
      ASSERT_FALSE(split) << show(c.input);
      continue;
    }
    ASSERT_TRUE(split) << show(c.input) << ": " << split.err().message();
    // Lists are compared as the text of show, so a failure prints the words with their borders.
    EXPECT_EQ(show(split->zemboFlags), show(c.zemboFlags)) << show(c.input);
    EXPECT_EQ(show(split->specifiers), show(c.specifiers)) << show(c.input);
    EXPECT_EQ(show(split->commandArgs), show(c.commandArgs)) << show(c.input);
    EXPECT_EQ(split->scriptPath, c.scriptPath) << show(c.input);
    EXPECT_EQ(split->pattern, c.pattern) << show(c.input);
  }
}

TEST(SplitArgs, RefusesInputsWithoutSpecifiers) {
  // The reasons differ: in the first row "--" selects the command form, but walkArgs takes it as
  // the value of -E and no separator is left. "--sudo all" has one positional, and "./run.sh web"
  // and "-- web ls" cut at position 0. The last row has no positionals at all.
  const std::vector<words> cases = {
      {"all", "-E", "--", "ls"},  // the only "--" is the value of -E
      {"--sudo", "all"},         {"./run.sh", "web"}, {"--", "web", "ls"}, {"-v", "--version"},
  };
  for (const auto& c : cases) {
    auto split = splitArgs(c, [](const std::string&) { return false; });
    ASSERT_FALSE(split) << show(c);
    EXPECT_EQ(split.err().message(), "No host specifiers provided") << show(c);
  }
}

TEST(SplitArgs, AsksForFilesOnlyForWordsWithoutSlashUntilTheFirstHit) {
  // Records each question to exists, so the test can check how many words were asked about as well
  // as the result.
  std::vector<std::string> asked;
  std::set<std::string> files = {"deploy.sh", "later.sh"};
  auto exists = [&](const std::string& p) {
    asked.push_back(p);
    return files.count(p) > 0;
  };
  auto split = splitArgs({"web", "db", "deploy.sh", "x", "later.sh"}, exists);
  ASSERT_TRUE(split);
  EXPECT_EQ(show(split->specifiers), "[web][db]");
  EXPECT_EQ(show(split->commandArgs), "[deploy.sh][x][later.sh]");
  // The search ends at deploy.sh; later.sh, also a file, is never asked about and stays an
  // argument of the script.
  EXPECT_EQ(show(asked), "[web][db][deploy.sh]");

  // The lambda keeps adding to the same vector, so the first run's words must go before the second
  // run.
  asked.clear();
  split = splitArgs({"web", "a/b", "deploy.sh"}, exists);
  ASSERT_TRUE(split);
  EXPECT_EQ(show(split->commandArgs), "[a/b][deploy.sh]");
  // The slash in "a/b" settles it without a question, and the search ends before deploy.sh.
  EXPECT_EQ(show(asked), "[web]");

  // A group name that is also a file name is the script, leaving no specifier.
  EXPECT_FALSE(splitArgs({"deploy.sh", "web"}, exists));
}

TEST(FileExists, AcceptsAnythingButDirectoriesAndFailures) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
  // characters.
  char dirTemplate[] = "/tmp/kestrane-fe.XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  std::ofstream(dir + "/file") << "x";
  ASSERT_EQ(symlink("file", (dir + "/good-link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct testCase {
    std::string path;
    bool want;
  };
  // Links are followed, so good-link counts as its file while dangling fails. A fifo passes
  // because only directories are ruled out, and stat does not open it, so the test can't block.
  // "/file/x" fails since a plain file can't be a directory on the way.
  const std::vector<testCase> cases = {
      {dir + "/file", true},
      {dir + "/good-link", true},
      {dir + "/fifo", true},
      {"/dev/null", true},
      {dir, false},
      {dir + "/dangling", false},
      {dir + "/missing", false},
      {"", false},
      {dir + "/file/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fileExists(c.path), c.want) << c.path;
  // The directory must be emptied first, as rmdir removes only an empty one.
  for (const char* n : {"/file", "/good-link", "/dangling", "/fifo"}) unlink((dir + n).c_str());
  rmdir(dir.c_str());
}

// The options that zembo's own help lists with a value (its type, "string",
// "stringArray", "int" or "duration", after the name), long and short.
std::set<std::string> valueOptionsOfZemboHelp() {
  std::string help;
  base::command zembo{.program = ZEMBO_PROGRAM, .args = {"--help"}};
  // The help text is taken from standard error, so that stream is captured.
  zembo.err = base::stdio::capture();
  EXPECT_FALSE(base::runCommand(zembo, nullptr, &help));
  std::set<std::string> found;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> names;
    std::string word;
    // Collects the leading option names and stops at the first other word, which stays in word. A
    // line "-e, --exclude string ..." gives the names -e and --exclude, and word is "string".
    while (in >> word && word[0] == '-') {
      names.push_back(word.back() == ',' ? word.substr(0, word.size() - 1) : word);
    }
    // For an option without a value, word is the start of its description and the names are
    // dropped; a line with no option has no names to add.
    if (word == "string" || word == "stringArray" || word == "int" || word == "duration")
      found.insert(names.begin(), names.end());
  }
  return found;
}

TEST(ValueFlags, AreThoseZemboListsWithAValue) {
  // As sets, the two sides must match both ways, whatever their order: an option missing from our
  // list fails, and so does one that zembo no longer has.
  const std::set<std::string> ours(kZemboValueFlags.begin(), kZemboValueFlags.end());
  EXPECT_EQ(ours, valueOptionsOfZemboHelp());
}

TEST(ValueFlags, AreTheWholeWordsOfTheList) {
  for (const char* f :
       {"--before",     "-b",          "--dir",       "-d",           "--env",
        "-E",           "--env-cmd",   "-C",          "--exclude",    "-e",
        "--remote-dir", "-r",          "--port",      "-p",           "--identity",
        "-i",           "--sudo-user", "--sudo-flag", "--ssh-option", "--connect-timeout",
        "--timeout",    "--ssh-config"}) {
    EXPECT_TRUE(isZemboValueFlag(f)) << f;
  }
  // Matching is by whole word: "-nE" is not taken as -E, nor "--en" as a short form of --env. So
  // splitArgs leaves the word after "-nE" among the positionals.
  for (const char* f : {"-nE", "--env=A", "--en", "-v", "--sudo", "-k", "-", "--"}) {
    EXPECT_FALSE(isZemboValueFlag(f)) << f;
  }
}

}  // namespace
}  // namespace kestrane
