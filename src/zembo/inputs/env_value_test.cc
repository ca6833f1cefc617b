/*
 * Covers each tail length, the empty value, both URL-safe characters, and a NUL byte, which needs
 * a string of explicit length.
 */
#include "zembo/inputs/env_value.h"

#include <gtest/gtest.h>

namespace {

TEST(EnvValue, Encode) {
  struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", "_b64:"},
      {"f", "_b64:Zg=="},
      {"fo", "_b64:Zm8="},
      {"foo", "_b64:Zm9v"},
      {"hi?", "_b64:aGk_"},
      {"\xfb\xff", "_b64:-_8="},
      {std::string("\0\n", 2), "_b64:AAo="},
  };
  for (const auto& c : cases) EXPECT_EQ(zembo::encodeEnvValue(c.in), c.out) << c.in;
}

}  // namespace
