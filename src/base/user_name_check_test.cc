/*
 * Runs one table of names through userNameProblem and compares the exact wording, so a changed
 * message fails here as well as a changed rule.
 */
#include "base/user_name_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UserNameCheck, TakesPlainNamesOnly) {
  const struct {
    // A std::string, built with its length where needed, so that the row with a NUL inside keeps
    // all four bytes instead of ending at "ap".
    std::string name;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"pgadmin", nullptr},
      {"root", nullptr},
      {"app-1.svc_x", nullptr},
      {"jo@example.com", nullptr},
      {"HOST$", nullptr},
      {"app:rwx,o:", "holds \":\""},
      {"app,o:rwx", "holds \",\""},
      {"app rwx", "holds a blank"},
      {"app\trwx", "holds a control character"},
      {"app\nroot", "holds a control character"},
      {std::string("ap\0p", 4), "holds a control character"},
      {"app\x7f", "holds a control character"},
      {"-uroot", "begins with \"-\""},
      {"", "is empty"},
      {"#0", "holds \"#\""},
      {"a'b", "holds \"'\""},
      {"a/b", "holds \"/\""},
      {"\xc3\xa9t\xc3\xa9", "holds a byte beyond ASCII"},
  };
  for (const auto& c : cases) {
    auto problem = base::userNameProblem(c.name);
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << c.name << ": " << problem.value_or("");
    } else {
      // A name accepted by mistake reads "accepted", which no row expects, so the check fails with
      // a clear text.
      EXPECT_EQ(problem.value_or("accepted"), c.problem) << c.name;
    }
  }
}

}  // namespace
