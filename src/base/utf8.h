// Decoding of one UTF-8 encoded character. A byte that does not start a valid
// sequence counts as one invalid character of length 1.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

struct utf8Char {
  char32_t codePoint = 0;  // U+FFFD when !valid
  size_t length = 0;       // bytes taken, at least 1 for a non-empty input
  bool valid = false;
};

utf8Char decodeUtf8(std::string_view text);

}  // namespace base
