#include "kestrane/inventory/upper_case.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

TEST(UpperCase, MapsEachCharacterByTheSimpleMapping) {
  struct testCase {
    std::string input, want;
  };
  const std::vector<testCase> cases = {
      {"db_url", "DB_URL"},
      {"Foo_*[a-z]?", "FOO_*[A-Z]?"},
      {"caf\xc3\xa9", "CAF\xc3\x89"},  // é -> É
      {"stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},                                     // ß has no one-character capital
      {"\xce\xb1\xce\xb2", "\xce\x91\xce\x92"},  // αβ -> ΑΒ
      {"\xc7\x86", "\xc7\x84"},                  // dž -> DŽ
      {"a\xff"
       "b",
       "A\xff"
       "B"},  // invalid byte kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(upperCase(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace kestrane
