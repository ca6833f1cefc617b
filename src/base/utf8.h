// One character to and from UTF-8. In decoding, a byte that does not start a
// valid sequence counts as one invalid character of length 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

struct utf8Char {
  char32_t codePoint = 0;  // U+FFFD when !valid
  size_t length = 0;       // bytes taken, at least 1 for a non-empty input
  bool valid = false;
};

utf8Char decodeUtf8(std::string_view text);

// Appends the encoding of a code point up to U+10FFFF.
void appendUtf8(std::string& out, char32_t c);

}  // namespace base
