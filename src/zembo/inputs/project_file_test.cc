/*
 * Checks the decoding, loading and merging of project files by the records and exact error texts
 * they give. The DecodeConfig and alias tests pass YAML text straight to decodeConfig and touch no
 * disk, while the ProjectFiles tests write files into a fresh temporary directory and load them
 * from there. Captured standard error tells whether a warning was printed, and in one test also
 * that a file was not read at all. The merge test decodes two texts first and lays one over the
 * other.
 */
#include "zembo/inputs/project_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zembo {
namespace {

// One text with every value rule at work: "include:" without a value gives an empty list, 8080 and
// 1.5 arrive as text, "EMPTY:" becomes an empty string, and the quotes around 'a: b' keep its
// colon from starting a mapping.
TEST(DecodeConfig, ReadsEveryKeyByTheFormatsValueRules) {
  auto file = decodeConfig(R"(# shared settings
exclude: [.git, "*.log"]
include:
sudo: yes
before: make
before-only: Off
env:
  cmd: {REV: git rev-parse HEAD}
  value:
    PORT: 8080
    EMPTY:
    LC_RAW: 'a: b'
  required: [TOKEN, 1.5]
  allow: ["db_*"]
dry-run-allow: [status]
dry-run-regex-allow: ['^check']
accept-new-ssh-keys: FALSE
quantum-warn: ~
)",
                           true);
  ASSERT_TRUE(file) << file.err().message();
  EXPECT_EQ(file->Exclude, (std::vector<std::string>{".git", "*.log"}));
  EXPECT_TRUE(file->Include.empty());
  EXPECT_TRUE(file->Sudo);
  EXPECT_EQ(file->Before, "make");
  EXPECT_FALSE(file->BeforeOnly);
  EXPECT_EQ(file->Env.Cmd, (std::map<std::string, std::string>{{"REV", "git rev-parse HEAD"}}));
  EXPECT_EQ(file->Env.Value, (std::map<std::string, std::string>{
                                 {"PORT", "8080"}, {"EMPTY", ""}, {"LC_RAW", "a: b"}}));
  EXPECT_EQ(file->Env.Required, (std::vector<std::string>{"TOKEN", "1.5"}));
  EXPECT_EQ(file->Env.Allow, (std::vector<std::string>{"db_*"}));
  EXPECT_EQ(file->DryRunAllow, (std::vector<std::string>{"status"}));
  EXPECT_EQ(file->DryRunRegexAllow, (std::vector<std::string>{"^check"}));
  // The optional is compared with a bool, so this holds only if the field is set and false; an
  // unset one would fail. The "~" of quantum-warn, by contrast, leaves its field unset.
  EXPECT_EQ(file->AcceptNewSSHKeys, false);
  EXPECT_FALSE(file->QuantumWarn.has_value());
}

// Spellings go into quantum-warn because its field is an optional: one that was silently ignored
// would show up as unset instead of passing for false.
TEST(DecodeConfig, AcceptsExactlyTheListedBooleanSpellings) {
  struct {
    std::string value;
    std::optional<bool> want;  // nullopt: a type error
  } cases[] = {
      {"true", true},   {"True", true},   {"TRUE", true},   {"y", true},      {"Y", true},
      {"yes", true},    {"Yes", true},    {"YES", true},    {"on", true},     {"On", true},
      {"ON", true},     {"false", false}, {"False", false}, {"FALSE", false}, {"n", false},
      {"N", false},     {"no", false},    {"No", false},    {"NO", false},    {"off", false},
      {"Off", false},   {"OFF", false},   {"maybe", {}},    {"1", {}},        {"0", {}},
      {"tRUE", {}},     {"yES", {}},      {"t", {}},        {"[true]", {}},   {"{a: b}", {}},
      {"\"true\"", {}},  // a quoted text is no YAML boolean
      {"'yes'", true},
  };
  for (const auto& c : cases) {
    auto file = decodeConfig("quantum-warn: " + c.value + "\n", true);
    if (!c.want) {
      ASSERT_FALSE(file) << c.value;
      // Only the common start is checked, since the tag after it changes with the row: !!str for
      // maybe, !!int for 1, !!seq for [true] and !!map for {a: b}.
      EXPECT_NE(file.err().message().find("line 1: cannot unmarshal "), std::string::npos)
          << c.value << ": " << file.err().message();
      continue;
    }
    ASSERT_TRUE(file) << c.value << ": " << file.err().message();
    EXPECT_EQ(file->QuantumWarn, c.want) << c.value;
  }
}

// Problems come in document order under one heading, while a syntax error stands alone without it,
// as in the last row. In the averylongcommand row only sudo is at fault, since before takes any
// text, and the shown value is cut to seven bytes. The row with A and "A" shows that quoting does
// not make a key different.
TEST(DecodeConfig, CollectsProblemsWithTheirLines) {
  struct {
    std::string text, want;
  } cases[] = {
      {"", "EOF"},
      {"# only a comment\n\n", "EOF"},
      {"colour: red\nsudo: true\n",
       "yaml: unmarshal errors:\n  line 1: field colour not found in type main.configFile"},
      {"sudo: true\nenv:\n  value: {A: b}\n  secret: x\ntypo: 1\n",
       "yaml: unmarshal errors:\n  line 4: field secret not found in type main.envConfig\n"
       "  line 5: field typo not found in type main.configFile"},
      {"sudo: maybe\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool"},
      {"sudo: 1\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"exclude: .git\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `.git` into []string"},
      {"env: {value: [a]}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into map[string]string"},
      {"env:\n  cmd: run\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `run` into map[string]string"},
      {"before: [a]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"before: averylongcommand\nsudo: averylongvalue\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `averylo...` into bool"},
      {"- a\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into main.configFile"},
      {"sudo: true\nbefore: a\nsudo: false\n",
       "yaml: unmarshal errors:\n  line 3: mapping key \"sudo\" already defined at line 1"},
      {"env:\n  value:\n    A: 1\n    \"A\": 2\n",
       "yaml: unmarshal errors:\n  line 4: mapping key \"A\" already defined at line 3"},
      {"sudo: true\nbefore: a: b\n", "yaml: line 2: illegal map value"},
  };
  for (const auto& c : cases) {
    auto file = decodeConfig(c.text, true);
    ASSERT_FALSE(file) << c.text;
    EXPECT_EQ(file.err().message(), c.want) << c.text;
  }
}

// The second document is broken on purpose: success shows that nothing after the "---" is decoded.
// Unknown fields are allowed here because x-common, which only carries the anchor, is no key of
// the format.
TEST(DecodeConfig, ReadsOnlyTheFirstDocumentAndFollowsAliases) {
  auto file = decodeConfig("x-common: &ex [a, b]\nexclude: *ex\n---\nsudo: [broken\n", false);
  ASSERT_TRUE(file) << file.err().message();
  EXPECT_EQ(file->Exclude, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(file->Sudo);
  // The marker alone opens a document whose root is null, which record() accepts; a text with no
  // document at all fails with "EOF" instead.
  EXPECT_TRUE(decodeConfig("---\n", true));  // a null document is an empty record
}

// Unknown keys are passed over at the top level and inside env alike, but a bad value beside them
// still fails, and the error then lists the bad value alone.
TEST(DecodeConfig, LenientReadingIgnoresOnlyUnknownKeys) {
  EXPECT_TRUE(decodeConfig("colour: red\nenv: {shade: 1}\n", false));
  auto file = decodeConfig("colour: red\nsudo: maybe\n", false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.err().message(),
            "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool");
}

// Gives each test its own directory, so files left by one test cannot change what another loads.
class ProjectFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zembo-project-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test goes on to load it.
    std::ofstream(dir_ + "/" + name) << text;
  }
  std::string dir_;
};

// The same file is loaded in both modes. The lenient load prints the problem once and still
// returns the record with sudo set; the strict one prints nothing and returns the problem as its
// error.
TEST_F(ProjectFiles, UnknownKeysWarnOrFailUnderStrict) {
  write("zembo.yml", "sudo: true\ncolour: red\n");
  const std::string path = dir_ + "/zembo.yml";
  const std::string problem =
      "yaml: unmarshal errors:\n  line 2: field colour not found in type main.configFile";

  testing::internal::CaptureStderr();
  // The warn argument is left at its default, true, which is what makes the warning appear.
  auto lenient = loadYamlFile(path, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zembo: warning: " + path + ": " + problem + "\n");
  ASSERT_TRUE(lenient);
  EXPECT_TRUE(lenient->Sudo);

  testing::internal::CaptureStderr();
  auto strict = loadYamlFile(path, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(strict);
  // With an unknown key under strict, only the path goes in front, without the "failed to parse"
  // of other errors.
  EXPECT_EQ(strict.err().message(), path + ": " + problem);
}

// Two readings leave two traces. The first finds both problems and prints them as a warning; the
// second ignores colour, so the returned error names only sudo.
TEST_F(ProjectFiles, AnUnknownKeyBesideATypeErrorWarnsAndThenFails) {
  write("zembo.yml", "colour: red\nsudo: maybe\n");
  testing::internal::CaptureStderr();
  auto file = loadConfigFile(dir_, false);
  std::string warning = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so comparing with 0 is a test for a prefix.
  // The list of problems that follows is left unchecked.
  EXPECT_EQ(warning.rfind("zembo: warning: " + dir_ + "/zembo.yml: yaml: unmarshal errors:\n", 0),
            0u)
      << warning;
  ASSERT_FALSE(file);
  EXPECT_EQ(file.err().message(), "failed to parse " + dir_ +
                                      "/zembo.yml: yaml: unmarshal errors:\n  line 2: cannot "
                                      "unmarshal !!str `maybe` into bool");
}

// The repeated key puts the words "not found in type" into the message of a different problem. The
// loader has to go by the decoder's unknown-key mark and not by these words, or the "failed to
// parse" prefix would be absent. The repeat also stops the mapping before its keys are looked up,
// so neither is reported as unknown.
TEST_F(ProjectFiles, AKeyNamedLikeTheMarkerIsStillAParseError) {
  write("zembo.yml", "not found in type: 1\nnot found in type: 2\n");
  auto file = loadYamlFile(dir_ + "/zembo.yml", true);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.err().message(), "failed to parse " + dir_ +
                                      "/zembo.yml: yaml: unmarshal errors:\n  line 2: mapping key "
                                      "\"not found in type\" already defined at line 1");
}

// Strict mode does not turn a missing file into an error, and an empty directory name gives the
// empty record without looking for files.
TEST_F(ProjectFiles, MissingFilesGiveTheEmptyRecordAndUnreadableOnesFail) {
  auto none = loadConfigFile(dir_, true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->AcceptNewSSHKeys.has_value());
  EXPECT_TRUE(loadConfigFile("", true));

  // A directory under the file's name exists but cannot be read as a file, so it must fail and not
  // pass for a missing one.
  ASSERT_EQ(mkdir((dir_ + "/zembo.yml").c_str(), 0755), 0);
  auto file = loadConfigFile(dir_, false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.err().message(), "failed to read " + dir_ + "/zembo.yml: not a regular file");
}

// Aliases stand for copies of their node: a few lines may stand for more than
// the program could hold, in nodes or in text.
TEST(ProjectFileAliases, ExpansionIsBounded) {
  // Each further list holds ten aliases of the one before, so a1 stands for 100 leaves and a6 for
  // 10,000,000, from only seven lines.
  std::string manyNodes = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 7; ++i) {
    std::string previous = "*a" + std::to_string(i - 1);
    manyNodes += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) manyNodes += (j ? ", " : "") + previous;
    manyNodes += "]\n";
  }
  // Few nodes but much text: 17,001 uses of a 1,000-byte string stand for about 17 million bytes.
  std::string muchText = "s: &s " + std::string(1000, 'x') + "\nexclude: [*s";
  for (int i = 0; i < 17000; ++i) muchText += ", *s";
  muchText += "]\n";
  // The third text has a list that contains itself, so its expansion would have no end; it gets
  // the same error as the other two.
  for (const std::string& text : {manyNodes, muchText, std::string("a: &a [x, *a]\n")}) {
    auto decoded = decodeConfig(text, false);
    ASSERT_FALSE(decoded) << text.substr(0, 40);
    EXPECT_EQ(decoded.err().message(), "too large after expanding aliases");
  }

  // Below the limits aliases work as ever.
  std::string within = "s: &s " + std::string(1000, 'x') + "\nexclude: [*s";
  // This gives 15,001 entries, about 15 million bytes of text, so the limit on text lies between
  // this case and the 17 million above. Lowering it under 15 million would break this test.
  for (int i = 0; i < 15000; ++i) within += ", *s";
  within += "]\ndry-run-allow: &d [status]\ndry-run-regex-allow: *d\n";
  auto decoded = decodeConfig(within, false);
  ASSERT_TRUE(decoded) << decoded.err().message();
  EXPECT_EQ(decoded->Exclude.size(), 15001u);
  EXPECT_EQ(decoded->DryRunRegexAllow, std::vector<std::string>{"status"});
}

// The personal file holds an unknown key that would print a warning if it were read, so the empty
// standard error shows that loading ended at the shared file. That file fails because it exists
// and is empty.
TEST_F(ProjectFiles, ABrokenSharedFileStopsBeforeTheLocalOne) {
  write("zembo.yml", "");
  write(".zembo.local.yml", "colour: red\n");
  testing::internal::CaptureStderr();
  auto file = loadConfigFile(dir_, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.err().message(), "failed to parse " + dir_ + "/zembo.yml: EOF");
}

TEST_F(ProjectFiles, IncludeAndExcludeConflictOnlyAfterMerging) {
  write("zembo.yml", "include: [src]\n");
  // The include list is accepted while it is the only one; the conflict appears once the personal
  // file adds its exclude list, though neither file holds both.
  ASSERT_TRUE(loadConfigFile(dir_, true));
  write(".zembo.local.yml", "exclude: [tmp]\n");
  auto file = loadConfigFile(dir_, true);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.err().message(), "config error: cannot use both 'include' and 'exclude'");
}

// The two texts are chosen so that each way of merging shows: switches that only turn on, strings
// where an empty one counts as not given, lists joined without repeats, maps merged by name, and
// optionals that win when set.
TEST(MergeConfigs, LaysTheLocalFileOverTheSharedOne) {
  auto shared = decodeConfig(R"(sudo: true
before: make
exclude: [a, b]
env:
  value: {A: shared, B: shared}
  cmd: {C: date}
  required: [X, Y]
dry-run-allow: [status]
accept-new-ssh-keys: false
quantum-warn: false
sudo-user: postgres
)",
                             true);
  auto local = decodeConfig(R"(sudo: false
sudo-user: pgadmin
before: ""
before-only: true
exclude: [b, c]
env:
  value: {B: local, D: local}
  required: [Y, Z]
  allow: [db_*]
dry-run-allow: [status, check]
dry-run-regex-allow: [^x]
quantum-warn: true
)",
                            true);
  // Both results are checked before they are dereferenced, so a text that fails to decode ends the
  // test here.
  ASSERT_TRUE(shared && local);
  configFile merged = mergeConfigs(*shared, *local);
  // The personal file says false, but a switch turned on by the shared file stays on.
  EXPECT_TRUE(merged.Sudo);
  // The personal file's empty string does not clear the shared command.
  EXPECT_EQ(merged.Before, "make");
  EXPECT_TRUE(merged.BeforeOnly);
  // b is in both files and appears once; the shared entries keep their order and new ones follow.
  EXPECT_EQ(merged.Exclude, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(merged.Env.Value,
            (std::map<std::string, std::string>{{"A", "shared"}, {"B", "local"}, {"D", "local"}}));
  EXPECT_EQ(merged.Env.Cmd, shared->Env.Cmd);
  EXPECT_EQ(merged.Env.Required, (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_EQ(merged.Env.Allow, (std::vector<std::string>{"db_*"}));
  EXPECT_EQ(merged.DryRunAllow, (std::vector<std::string>{"status", "check"}));
  EXPECT_EQ(merged.DryRunRegexAllow, (std::vector<std::string>{"^x"}));
  EXPECT_EQ(merged.AcceptNewSSHKeys, false);  // the local file does not set it
  EXPECT_EQ(merged.QuantumWarn, true);
  EXPECT_EQ(merged.SudoUser, "pgadmin");  // a later non-empty value wins
  EXPECT_EQ(mergeConfigs(*shared, configFile{}).SudoUser, "postgres");

  // With an empty record underneath, the personal file's lists and set values come through
  // unchanged, and its empty before stays empty.
  configFile onlyLocal = mergeConfigs(configFile{}, *local);
  EXPECT_EQ(onlyLocal.Before, "");
  EXPECT_EQ(onlyLocal.Exclude, local->Exclude);
  EXPECT_EQ(onlyLocal.QuantumWarn, true);
}

}  // namespace
}  // namespace zembo
