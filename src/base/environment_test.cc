/*
 * Checks the class against what a real child reports. The child's output and the text built from
 * entries or from environ have the same form, each entry ended by a NUL, so one string comparison
 * covers names, values and order.
 */
#include "base/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/process.h"

extern char** environ;

namespace {

// What `env -0` in a child started with `env` prints: its environment as it came.
std::string childEnvironment(const std::optional<base::environment>& env) {
  std::string out;
  auto failed = base::runCommand(
      {.program = "env", .args = {"-0"}, .env = env, .out = base::stdio::capture()}, &out);
  EXPECT_FALSE(failed.has_value()) << (failed ? failed->message() : "");
  return out;
}

std::string nulJoined(const std::vector<std::string>& entries) {
  std::string text;
  // Added as a char: the literal "\0" would count as an empty C string and add nothing.
  for (const auto& e : entries) text += e + '\0';
  return text;
}

std::string ownEnvironment() {
  std::string text;
  for (char** e = environ; *e != nullptr; ++e) text += std::string(*e) + '\0';
  return text;
}

TEST(Environment, AChildSeesExactlyTheEnvironmentItIsGiven) {
  setenv("ENVIRONMENT_TEST_KEPT", "a b", 1);
  setenv("ENVIRONMENT_TEST_CHANGED", "old", 1);
  setenv("ENVIRONMENT_TEST_GONE", "x", 1);
  // Taken after the setenv calls and before the copy is edited, so the later comparison shows
  // whether set or unset leaked into this process.
  const std::string before = ownEnvironment();
  auto env = base::environment::current();
  env.set("ENVIRONMENT_TEST_CHANGED", "new=value");
  env.set("ENVIRONMENT_TEST_ADDED", "");
  env.unset("ENVIRONMENT_TEST_GONE");

  const std::string seen = childEnvironment(env);
  EXPECT_EQ(seen, nulJoined(env.entries()));
  // The closing NUL pins the end of the value, which may itself hold '='.
  EXPECT_NE(seen.find(std::string("ENVIRONMENT_TEST_CHANGED=new=value") + '\0'), std::string::npos);
  EXPECT_NE(seen.find(std::string("ENVIRONMENT_TEST_ADDED=") + '\0'), std::string::npos);
  EXPECT_EQ(seen.find("ENVIRONMENT_TEST_GONE"), std::string::npos);
  EXPECT_NE(seen.find("ENVIRONMENT_TEST_KEPT=a b"), std::string::npos);
  // Nothing of it went into our own.
  EXPECT_EQ(ownEnvironment(), before);
  // With no environment given, the child inherits ours, still with the old value and the entry
  // removed from the copy.
  EXPECT_EQ(childEnvironment(std::nullopt), before);
  unsetenv("ENVIRONMENT_TEST_KEPT");
  unsetenv("ENVIRONMENT_TEST_CHANGED");
  unsetenv("ENVIRONMENT_TEST_GONE");
}

TEST(Environment, KeepsTheOrderThatSetenvKeeps) {
  base::environment env;
  env.set("A", "1");
  env.set("B", "2");
  env.set("A", "3");  // in its place
  env.set("", "x");   // no name: left alone
  env.set("C=D", "x");
  env.set("C", "4");
  env.unset("B");
  EXPECT_EQ(env.entries(), (std::vector<std::string>{"A=3", "C=4"}));
  EXPECT_EQ(env.get("A"), "3");
  EXPECT_EQ(env.get("B"), std::nullopt);
  // "C=4" does start with "C=", but the next character is '4', not '='.
  EXPECT_EQ(env.get("C="), std::nullopt);
  // Two entries of three characters, each with its NUL: 2 * (3 + 1).
  EXPECT_EQ(env.bytes(), 8u);
  EXPECT_EQ(childEnvironment(env), nulJoined({"A=3", "C=4"}));
  // An empty environment differs from none: the child gets no variables instead of ours.
  EXPECT_EQ(childEnvironment(base::environment()), "");
}

}  // namespace
