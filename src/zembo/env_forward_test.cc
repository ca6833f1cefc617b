/*
 * Checks forwarding through the real process environment: a test sets variables itself or through
 * the functions under test, then reads the result with getenv or from captured standard error.
 * That environment is shared by the whole process, so the fixture clears the names before and
 * after each test. Expected values are mostly built with encodeEnvValue, which keeps the tests
 * apart from the details of the encoding.
 */
#include "zembo/env_forward.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zembo/env_value.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace zembo {
namespace {

// Every test starts without LC_*, ZEMBO_* and the caller names used here.
class EnvForward : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void clear() {
    // Names are gathered first and removed afterwards, because unsetenv may move the entries of
    // environ and the walk would then skip some.
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (name.rfind("LC_", 0) == 0 || name.rfind("ZEMBO_", 0) == 0 || name == "TOKEN" ||
          name == "B")
        names.push_back(name);
    }
    for (const auto& name : names) unsetenv(name.c_str());
  }

  static std::string get(const char* name) {
    // A missing variable reads differently from one set to the empty string.
    const char* value = std::getenv(name);
    return value == nullptr ? "<unset>" : value;
  }
  static std::string enc(std::string_view value) { return encodeEnvValue(value); }
};

TEST_F(EnvForward, NamesFollowTheirSourcesRule) {
  // Names from the file keep an LC_ they already have, while the other two sources always add one,
  // hence LC_LC_FOO below.
  setEnvValues({{"LC_FOO", "file"}, {"BAR", ""}});
  setenv("ZEMBO_VAL_LC_FOO", "caller", 1);
  setenv("ZEMBO_VAL_", "bare", 1);
  ASSERT_FALSE(processZemboEnvVars());
  // The first equals sign splits an entry, so KV=a=b has the value a=b, and =x has an empty key
  // that lands in LC_.
  ASSERT_FALSE(processCliEnvVars({"LC_FOO=1", "=x", "KV=a=b", "E="}, {}));
  EXPECT_EQ(get("LC_FOO"), enc("file"));
  EXPECT_EQ(get("LC_BAR"), "_b64:");
  EXPECT_EQ(get("LC_LC_FOO"), enc("1"));  // --env wins over ZEMBO_VAL_
  EXPECT_EQ(get("LC_"), enc("x"));        // --env =x, after ZEMBO_VAL_
  EXPECT_EQ(get("LC_KV"), enc("a=b"));
  EXPECT_EQ(get("LC_E"), "_b64:");
}

TEST_F(EnvForward, CommandsSeeEarlierValuesAndGiveTrimmedOutput) {
  setEnvValues({{"A", "x"}});
  ASSERT_FALSE(runEnvCommands({{"OUT", "printf '  abc \\n'; echo noise >&2"}}));
  // The command sees LC_A in its encoded form, and its output is encoded again, so x ends up
  // encoded twice.
  setenv("ZEMBO_CMD_SEEN", "printf '%s' \"$LC_A\"", 1);
  ASSERT_FALSE(processZemboEnvVars());
  // The octal bytes are UTF-8 for U+00A0 and U+2000, one on each side of "done".
  ASSERT_FALSE(processCliEnvVars({"V=1"}, {"READ=printf '%s|%s' \"$LC_V\" \"$LC_SEEN\"",
                                           "IN=cat; printf '\\302\\240 done\\342\\200\\200'"}));
  EXPECT_EQ(get("LC_OUT"), enc("abc"));
  EXPECT_EQ(get("LC_SEEN"), enc(enc("x")));
  EXPECT_EQ(get("LC_READ"), enc(enc("1") + "|" + enc(enc("x"))));
  EXPECT_EQ(get("LC_IN"), enc("done"));  // no standard input, Unicode space trimmed
}

TEST_F(EnvForward, FailuresCarryTheCommandsStatus) {
  struct {
    std::function<base::maybeError()> step;
    std::string message;
    // The exit status to pass on, or -1 where no command ran and the error must carry no child
    // status.
    int status;
  } cases[] = {
      {[] {
         return runEnvCommands({{"LC_X", "echo hidden >&2; exit 3"}});
       },
       "env.cmd LC_X failed: exit status 3", 3},
      {[] {
         // The shell signals itself; death by a signal is expected as 255, not as 128 plus the
         // number.
         setenv("ZEMBO_CMD_Y", "kill -TERM $$", 1);
         return processZemboEnvVars();
       },
       "ZEMBO_CMD_Y failed: signal: terminated", 255},
      {[] { return processCliEnvVars({}, {"K=exit 4"}); }, "--env-cmd K failed: exit status 4", 4},
      {[] { return processCliEnvVars({"NOEQUALS"}, {}); },
       "invalid --env format: NOEQUALS (expected KEY=value)", -1},
      {[] { return processCliEnvVars({"OK=1"}, {"bad"}); },
       "invalid --env-cmd format: bad (expected KEY=command)", -1},
  };
  for (const auto& c : cases) {
    // The capture spans the step alone, so the "hidden" of the first case would show up here if it
    // leaked.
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
    // Without this the LC_OK set by the last case would still stand, and the check after the loop
    // would prove nothing.
    clear();
  }
  // --env entries before a malformed --env-cmd entry are applied.
  processCliEnvVars({"OK=1"}, {"bad"});
  EXPECT_EQ(get("LC_OK"), enc("1"));
}

TEST_F(EnvForward, RequiredNamesAreFilledFromTheCallerOrListed) {
  setenv("TOKEN", "t0k", 1);
  setenv("LC_PLAIN", "unencoded", 1);
  setenv("B", "b", 1);
  setenv("LC_C", "", 1);  // set but empty counts as missing
  // LC_TOKEN and B are filled from the caller's TOKEN and B, LC_PLAIN is kept unencoded, and the
  // message lists the rest as spelled and ordered here.
  auto failed = validateRequiredEnv({"LC_TOKEN", "A", "B", "LC_PLAIN", "LC_C", "D"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "missing required environment variables: A, LC_C, D");
  EXPECT_EQ(get("LC_TOKEN"), enc("t0k"));
  EXPECT_EQ(get("LC_B"), enc("b"));
  EXPECT_EQ(get("LC_PLAIN"), "unencoded");
  // Names without the prefix are met by LC_TOKEN, filled above, and by LC_PLAIN.
  EXPECT_FALSE(validateRequiredEnv({"TOKEN", "PLAIN"}));
}

TEST_F(EnvForward, ListingShowsNamesInEnvironmentOrderNeverValues) {
  setenv("LC_INHERITED", "", 1);
  setenv("LC_SECOND", "secret-value", 1);
  // A replaced variable keeps its place in the listing and a new one goes to the end.
  ASSERT_FALSE(processCliEnvVars({"NEW=secret-value", "SECOND=replaced"}, {}));
  setEnvValues({{"LC_INHERITED", "now set"}});
  testing::internal::CaptureStderr();
  printEnvVars();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[zembo] Environment variables (LC_*):\n"
            "[zembo]   LC_INHERITED\n"
            "[zembo]   LC_SECOND\n"
            "[zembo]   LC_NEW\n");
  setenv("LC_INHERITED", "", 1);
  testing::internal::CaptureStderr();
  printEnvVars();
  // The heading with its line feed is 38 characters long, so the entry must follow it directly.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[zembo]   LC_INHERITED (empty)\n"), 38u);
  clear();
  testing::internal::CaptureStderr();
  printEnvVars();
  // With no LC_* variable even the heading is left out.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zembo
