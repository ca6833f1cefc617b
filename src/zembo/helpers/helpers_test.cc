#include "zembo/helpers/helpers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "zembo/inputs/env_value.h"

namespace zembo {
namespace {

// The helper text run by a real sh, as the host runs it, with its arguments;
// its standard output, or the failure's message. In a process group of its
// own, as on the host: the helper under sudo may end the rest of its group.
std::string runHelper(std::string_view script, const std::vector<std::string>& args = {}) {
  base::command sh{
      .program = "sh", .args = {"-c", std::string(script), "sh"}, .ownProcessGroup = true};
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

// Whether process pid has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  return text.substr(text.rfind(')') + 2, 1) == "Z";
}

TEST_F(HelperTexts, SudoHelperDecodesLikeThePlainOneAndGivesTheCommandsStatus) {
  setenv("LC_ZEMBO_HOST", encodeEnvValue("web1").c_str(), 1);
  for (const std::string& script :
       {sudoDecodeHelper(kDecodeHelper), sudoDecodeHelper(remoteDecodeHelper())}) {
    setenv("LC_ZEMBO_TEST_VALUE", encodeEnvValue(kAwkwardValues[2]).c_str(), 1);
    EXPECT_EQ(runHelper(script, {"printf '%s|%s' \"$LC_ZEMBO_HOST\" \"$LC_ZEMBO_TEST_VALUE\""}),
              "web1|" + kAwkwardValues[2]);
    EXPECT_EQ(runHelper(script, {"exit 3"}), "exit status 3");
    // A command ended by a signal comes back as the shell's status for it.
    EXPECT_EQ(runHelper(script, {"kill -KILL $$"}), "exit status 137");
    // What the command left running after a normal end runs on.
    const pid_t left = std::stoi(runHelper(script, {"sleep 30 >/dev/null 2>&1 & echo $!"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(ended(left));
    ::kill(left, SIGKILL);
  }
  // Only the last line differs; the forwarding check stays in front.
  const std::string plain(kDecodeHelper);
  EXPECT_TRUE(plain.ends_with("\nexec sh -c \"$1\"\n"));
  EXPECT_EQ(sudoDecodeHelper(plain).substr(0, plain.rfind("exec ")),
            plain.substr(0, plain.rfind("exec ")));
  EXPECT_TRUE(sudoDecodeHelper(remoteDecodeHelper())
                  .starts_with("#!/bin/sh\nif [ -z \"$LC_ZEMBO_HOST\" ]"));
}

// sudo hands a stop to the process it started, the helper's shell, alone;
// what the command started must end all the same.
TEST_F(HelperTexts, SudoHelperEndsTheCommandsGroupWhenItsShellIsKilled) {
  const std::string dir = testing::TempDir() + "/sudo-helper-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string pidFile = dir + "/pid";
  base::command sh{.program = "sh",
                   .args = {"-c", sudoDecodeHelper(kDecodeHelper), "sh",
                            "sleep 300 & echo $! >" + pidFile + "; wait"},
                   .in = base::stdio::null(),
                   .ownProcessGroup = true};
  auto c = base::child::start(sh);
  ASSERT_TRUE(c);
  pid_t sleeper = 0;
  for (int i = 0; i < 100 && sleeper == 0; ++i) {
    std::ifstream in(pidFile);
    if (!(in >> sleeper)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(sleeper, 0);
  ::kill(c->pid(), SIGTERM);
  auto status = c->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled);
  for (int i = 0; i < 100 && !ended(sleeper); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended(sleeper));
  ::kill(-c->pid(), SIGKILL);  // whatever is left of the group, the watcher too
  if (!ended(sleeper)) ::kill(sleeper, SIGKILL);
  std::filesystem::remove_all(dir);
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

// The password is the run's, not ours: asked for, written into the helper
// and then withheld from the target's later commands, with the value it
// came from; our own environment is never consulted nor changed.
TEST_F(HelperTexts, TheAskpassPasswordComesFromTheRunsEnvironmentAndIsWithheldThere) {
  setenv("LC_SUDO_PASS", encodeEnvValue("ours").c_str(), 1);
  auto env = base::environment::current();
  env.set("LC_SUDO_PASS", encodeEnvValue("the run's"));
  env.set("ZEMBO_VAL_SUDO_PASS", "the run's");
  env.set("LC_ZEMBO_HOST", "localhost");
  EXPECT_TRUE(wantsAskpass(true, env));
  EXPECT_FALSE(wantsAskpass(false, env));
  base::environment empty = env;
  empty.set("LC_SUDO_PASS", "");
  EXPECT_FALSE(wantsAskpass(true, empty));
  empty.unset("LC_SUDO_PASS");
  EXPECT_FALSE(wantsAskpass(true, empty));

  char dir[] = "/tmp/helpers_test_withhold.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/askpass";
  auto made = makeTarget({.host = "localhost", .env = env}, true);
  ASSERT_TRUE(made);
  const target& tgt = **made;
  ASSERT_FALSE(copyAskpassHelper(tgt, path));
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), askpassHelperFor(encodeEnvValue("the run's")));
  withholdSudoPassword(tgt);
  const base::command cmd = tgt.runShell("true");
  ASSERT_TRUE(cmd.env);
  EXPECT_EQ(cmd.env->get("LC_SUDO_PASS"), std::nullopt);
  EXPECT_EQ(cmd.env->get("ZEMBO_VAL_SUDO_PASS"), std::nullopt);
  EXPECT_EQ(cmd.env->get("LC_ZEMBO_HOST"), "localhost");
  EXPECT_EQ(std::string(getenv("LC_SUDO_PASS")), encodeEnvValue("ours"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zembo
