/*
 * Runs one table of hosts through the check, accepted ones first, then each reason for refusal
 * with its exact text.
 */
#include "base/host_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostCheck, RefusesOptionsAndControlCharacters) {
  const struct {
    // A std::string, not a char pointer, so that the case with a NUL inside keeps all 4 of its
    // bytes.
    std::string host;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"web1", nullptr},
      {"deploy@web-1.example.com", nullptr},
      {"::1", nullptr},
      {"web1-", nullptr},
      {"\xc3\xa9t\xc3\xa9", nullptr},  // bytes above 0x7f are no control characters
      {"-oProxyCommand=touch /tmp/x", "begins with \"-\""},
      {"--before=id", "begins with \"-\""},
      {"-", "begins with \"-\""},
      {"web1\nid", "holds a control character"},
      {"web1\r", "holds a control character"},
      {std::string("we\0b", 4), "holds a control character"},
      {"web\x1f", "holds a control character"},
      {"web\x7f", "holds a control character"},
  };
  for (const auto& c : cases) {
    auto problem = base::hostProblem(c.host);
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << c.host;
    } else {
      // A host that passes by mistake compares as "accepted" and fails the test readably.
      EXPECT_EQ(problem.value_or("accepted"), c.problem) << c.host;
    }
  }
}

}  // namespace
