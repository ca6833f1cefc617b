/*
 * Exercises the gathering of forwarded values on `env`, a copy of the process environment that the
 * fixture strips of names that could disturb a test. Each test puts values in through the
 * project-file, ZEMBO_* and command-line steps, in the order whose precedence it wants to see,
 * then compares the stored, encoded text. Value commands are run by a real sh. After each test the
 * fixture checks that the process's own environment is exactly as it was.
 */
#include "zembo/inputs/env_forward.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/environment.h"

#include "zembo/inputs/env_value.h"

extern char** environ;

namespace zembo {
namespace {

// Every test starts from our environment without LC_*, ZEMBO_* and the
// caller names used here, in `env`; our own is never changed.
class EnvForward : public testing::Test {
 protected:
  void SetUp() override {
    own_ = ownEnvironment();
    clear();
  }
  void TearDown() override { EXPECT_EQ(ownEnvironment(), own_); }

  // Starts `env` afresh from the process environment. The names are collected first and unset
  // afterwards, so the entries are not changed while they are being walked.
  void clear() {
    env = base::environment::current();
    std::vector<std::string> names;
    for (const std::string& entry : env.entries()) {
      std::string name = entry.substr(0, entry.find('='));
      if (name.rfind("LC_", 0) == 0 || name.rfind("ZEMBO_", 0) == 0 || name == "TOKEN" ||
          name == "B")
        names.push_back(name);
    }
    for (const auto& name : names) env.unset(name);
  }

  static std::vector<std::string> ownEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
  }

  // The "<unset>" text keeps a missing variable apart from one that is set but empty.
  std::string get(const char* name) const { return std::string(env.get(name).value_or("<unset>")); }
  static std::string enc(std::string_view value) { return encodeEnvValue(value); }

  base::environment env;

 private:
  std::vector<std::string> own_;
};

TEST_F(EnvForward, NamesFollowTheirSourcesRule) {
  setEnvValues({{"LC_FOO", "file"}, {"BAR", ""}}, env);
  // A project-file name that already begins with LC_ is kept, but ZEMBO_VAL_ and --env put LC_ in
  // front regardless, so LC_FOO from them lands in LC_LC_FOO and leaves the file's LC_FOO alone.
  env.set("ZEMBO_VAL_LC_FOO", "caller");
  env.set("ZEMBO_VAL_", "bare");
  ASSERT_FALSE(processZemboEnvVars(env));
  // Entries split at the first "=": "KV=a=b" gives the value "a=b", and "=x" has an empty key,
  // which makes the name just "LC_".
  ASSERT_FALSE(processCliEnvVars({"LC_FOO=1", "=x", "KV=a=b", "E="}, {}, env));
  EXPECT_EQ(get("LC_FOO"), enc("file"));
  EXPECT_EQ(get("LC_BAR"), "_b64:");
  EXPECT_EQ(get("LC_LC_FOO"), enc("1"));  // --env wins over ZEMBO_VAL_
  EXPECT_EQ(get("LC_"), enc("x"));        // --env =x, after ZEMBO_VAL_
  EXPECT_EQ(get("LC_KV"), enc("a=b"));
  EXPECT_EQ(get("LC_E"), "_b64:");
}

TEST_F(EnvForward, CommandsSeeEarlierValuesAndGiveTrimmedOutput) {
  setEnvValues({{"A", "x"}}, env);
  ASSERT_FALSE(runEnvCommands({{"OUT", "printf '  abc \\n'; echo noise >&2"}}, env));
  // The command sees LC_A in its encoded form, and its output is encoded once more, hence
  // enc(enc("x")) below.
  env.set("ZEMBO_CMD_SEEN", "printf '%s' \"$LC_A\"");
  ASSERT_FALSE(processZemboEnvVars(env));
  // All --env entries are set before the first --env-cmd runs, so READ can see LC_V.
  ASSERT_FALSE(processCliEnvVars({"V=1"},
                                 {"READ=printf '%s|%s' \"$LC_V\" \"$LC_SEEN\"",
                                  "IN=cat; printf '\\302\\240 done\\342\\200\\200'"},
                                 env));
  EXPECT_EQ(get("LC_OUT"), enc("abc"));
  EXPECT_EQ(get("LC_SEEN"), enc(enc("x")));
  EXPECT_EQ(get("LC_READ"), enc(enc("1") + "|" + enc(enc("x"))));
  EXPECT_EQ(get("LC_IN"), enc("done"));  // no standard input, Unicode space trimmed
}

TEST_F(EnvForward, FailuresCarryTheCommandsStatus) {
  struct {
    std::function<base::maybeError()> step;
    std::string message;
    // What the child's status passes on; -1 marks errors that come from parsing, with no child
    // behind them.
    int status;
  } cases[] = {
      {[this] {
         return runEnvCommands({{"LC_X", "echo hidden >&2; exit 3"}}, env);
       },
       "env.cmd LC_X failed: exit status 3", 3},
      {[this] {
         // "$$" is the shell's own process id, so sh ends by a signal instead of an exit status.
         env.set("ZEMBO_CMD_Y", "kill -TERM $$");
         return processZemboEnvVars(env);
       },
       "ZEMBO_CMD_Y failed: signal: terminated", 255},
      {[this] { return processCliEnvVars({}, {"K=exit 4"}, env); },
       "--env-cmd K failed: exit status 4", 4},
      {[this] { return processCliEnvVars({"NOEQUALS"}, {}, env); },
       "invalid --env format: NOEQUALS (expected KEY=value)", -1},
      {[this] { return processCliEnvVars({"OK=1"}, {"bad"}, env); },
       "invalid --env-cmd format: bad (expected KEY=command)", -1},
  };
  for (const auto& c : cases) {
    // Captured to show that a command's standard error, such as "hidden" in the first case, does
    // not reach the user.
    testing::internal::CaptureStderr();
    auto failed = c.step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.message;
    ASSERT_TRUE(failed) << c.message;
    EXPECT_EQ(failed->message(), c.message);
    if (c.status < 0) {
      EXPECT_FALSE(failed->childStatus()) << c.message;
    } else {
      ASSERT_TRUE(failed->childStatus()) << c.message;
      EXPECT_EQ(failed->childStatus()->passOn(), c.status) << c.message;
    }
    // Without this, LC_OK from the last case would still be set and the check after the loop would
    // prove nothing.
    clear();
  }
  // --env entries before a malformed --env-cmd entry are applied.
  processCliEnvVars({"OK=1"}, {"bad"}, env);
  EXPECT_EQ(get("LC_OK"), enc("1"));
}

TEST_F(EnvForward, RequiredNamesAreFilledFromTheCallerOrListed) {
  env.set("TOKEN", "t0k");
  env.set("LC_PLAIN", "unencoded");
  env.set("B", "b");
  env.set("LC_C", "");  // set but empty counts as missing
  // LC_TOKEN is filled from TOKEN, the same name without its prefix, and B fills LC_B. LC_PLAIN
  // already has a value and is kept as it is, without encoding. One error lists all the missing
  // names, in the order asked for.
  auto failed = validateRequiredEnv({"LC_TOKEN", "A", "B", "LC_PLAIN", "LC_C", "D"}, env);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "missing required environment variables: A, LC_C, D");
  EXPECT_EQ(get("LC_TOKEN"), enc("t0k"));
  EXPECT_EQ(get("LC_B"), enc("b"));
  EXPECT_EQ(get("LC_PLAIN"), "unencoded");
  // Both names now resolve to LC_* variables that are set, LC_TOKEN by the call above.
  EXPECT_FALSE(validateRequiredEnv({"TOKEN", "PLAIN"}, env));
}

TEST_F(EnvForward, ListingShowsNamesInEnvironmentOrderNeverValues) {
  env.set("LC_INHERITED", "");
  env.set("LC_SECOND", "secret-value");
  // SECOND replaces a variable and keeps its place, while NEW is appended, so it comes last in the
  // listing.
  ASSERT_FALSE(processCliEnvVars({"NEW=secret-value", "SECOND=replaced"}, {}, env));
  setEnvValues({{"LC_INHERITED", "now set"}}, env);
  testing::internal::CaptureStderr();
  printEnvVars(env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[zembo] Environment variables (LC_*):\n"
            "[zembo]   LC_INHERITED\n"
            "[zembo]   LC_SECOND\n"
            "[zembo]   LC_NEW\n");
  env.set("LC_INHERITED", "");
  testing::internal::CaptureStderr();
  printEnvVars(env);
  // The heading line is 38 characters long with its line feed, so offset 38 makes this the first
  // name listed.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[zembo]   LC_INHERITED (empty)\n"), 38u);
  clear();
  testing::internal::CaptureStderr();
  // With no LC_* variable left, even the heading is omitted.
  printEnvVars(env);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zembo
