/*
 * Pins the encoding with a table of inputs and the localhost check with names it must take or
 * refuse.
 */
#include "base/env_value.h"

#include <gtest/gtest.h>

namespace {

TEST(EnvValueTest, Encode) {
  struct {
    // A std::string because the last row's input starts with a NUL, where a C string would already
    // end.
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
  for (const auto& c : cases) EXPECT_EQ(base::encodeEnvValue(c.in), c.out) << c.in;
}

TEST(EnvValueTest, Localhost) {
  for (const char* h : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(base::isLocalhost(h)) << h;
  for (const char* h : {"127.0.0.2", "LOCALHOST", "root@localhost", "", "::2"}) {
    EXPECT_FALSE(base::isLocalhost(h)) << h;
  }
}

}  // namespace
