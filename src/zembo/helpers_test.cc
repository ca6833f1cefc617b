#include "zembo/helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/process.h"
#include "zembo/env_value.h"

namespace zembo {
namespace {

// The helper text run by a real sh, as the host runs it, with its arguments;
// its standard output, or the failure's message.
std::string runHelper(std::string_view script, const std::vector<std::string>& args = {}) {
  base::command sh{.program = "sh", .args = {"-c", std::string(script), "sh"}};
  sh.args.insert(sh.args.end(), args.begin(), args.end());
  sh.out = base::stdio::capture();
  std::string out;
  auto failed = base::runCommand(sh, &out);
  return failed ? failed->message() : out;
}

class HelperTexts : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* name :
         {"LC_ZEMBO_TEST_VALUE", "LC_ZEMBO_TEST_PLAIN", "LC_SUDO_PASS", "ZEMBO_TEST_NOT_LC"}) {
      unsetenv(name);
    }
  }
};

const std::string kAwkwardValues[] = {
    "",
    "plain",
    "it's \"quoted\" $HOME `id` \\ *",
    "two\nlines",
    "caf\xc3\xa9 and \xff\xfe, not UTF-8",
    "_b64:looks encoded",
    "  spaces around  ",
    std::string(5000, 'x') + "?>~",  // long, and bytes that encode to "-" and "_"
};

TEST_F(HelperTexts, DecodeHelperRestoresEveryEncodedValue) {
  setenv("LC_ZEMBO_HOST", encodeEnvValue("web1").c_str(), 1);
  for (const std::string& script : {std::string(kDecodeHelper), remoteDecodeHelper()}) {
    for (const std::string& value : kAwkwardValues) {
      setenv("LC_ZEMBO_TEST_VALUE", encodeEnvValue(value).c_str(), 1);
      EXPECT_EQ(runHelper(script, {"printf '%s|%s' \"$LC_ZEMBO_HOST\" \"$LC_ZEMBO_TEST_VALUE\""}),
                "web1|" + value)
          << value;
    }
  }
}

// Over ssh the values may never arrive; then the command must not run at all.
TEST_F(HelperTexts, RemoteDecodeHelperRunsNothingWithoutTheForwardedValues) {
  unsetenv("LC_ZEMBO_HOST");
  EXPECT_EQ(runHelper(remoteDecodeHelper(), {"echo ran"}), "exit status 1");
  EXPECT_EQ(runHelper(kDecodeHelper, {"echo ran"}), "ran\n");  // here nothing can be lost
}

TEST_F(HelperTexts, DecodeHelperLeavesOtherVariablesAndKeepsTheCommandsStatus) {
  setenv("LC_ZEMBO_TEST_PLAIN", "not encoded", 1);
  setenv("ZEMBO_TEST_NOT_LC", encodeEnvValue("x").c_str(), 1);
  EXPECT_EQ(
      runHelper(kDecodeHelper, {"printf '%s|%s' \"$LC_ZEMBO_TEST_PLAIN\" \"$ZEMBO_TEST_NOT_LC\""}),
      "not encoded|" + encodeEnvValue("x"));
  // Trailing line feeds of a value are lost in the shell's command substitution.
  setenv("LC_ZEMBO_TEST_VALUE", encodeEnvValue("ends\n\n").c_str(), 1);
  EXPECT_EQ(runHelper(kDecodeHelper, {"printf '%s' \"$LC_ZEMBO_TEST_VALUE\""}), "ends");
  EXPECT_EQ(runHelper(kDecodeHelper, {"exit 3"}), "exit status 3");
}

// sudo runs the askpass helper by its path, with no password in its
// environment: the helper holds it, prints it exactly and is gone afterwards.
TEST_F(HelperTexts, AskpassHelperPrintsItsPasswordExactlyOnceAndRemovesItself) {
  char dir[] = "/tmp/helpers_test_askpass.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/.zembo-askpass";
  unsetenv("LC_SUDO_PASS");
  // Installed as the host gets it, run by its path as sudo runs it.
  const auto runAskpass = [&path](const std::string& text) {
    { std::ofstream(path) << text; }
    EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
    base::command askpass{.program = path, .args = {"[sudo] password for someone: "}};
    askpass.out = base::stdio::capture();
    std::string out;
    auto failed = base::runCommand(askpass, &out);
    EXPECT_FALSE(std::filesystem::exists(path));
    return failed ? failed->message() : out;
  };
  for (const std::string& value : kAwkwardValues) {
    const std::string text = askpassHelperFor(encodeEnvValue(value));
    EXPECT_EQ(text.find("LC_SUDO_PASS"), std::string::npos);
    EXPECT_EQ(runAskpass(text), value) << value;
  }
  // A value given without the "_b64:" mark is decoded all the same.
  EXPECT_EQ(runAskpass(askpassHelperFor(encodeEnvValue("pw").substr(5))), "pw");
  ::rmdir(dir);
}

}  // namespace
}  // namespace zembo
