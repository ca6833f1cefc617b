/*
 * Converts between code points and UTF-8 bytes. The decoder reads the length from the first byte,
 * gathers six bits from each following byte and then checks the value as a whole; the encoder does
 * the reverse without checking its input.
 */
#include "base/utf8.h"

namespace base {

utf8Char decodeUtf8(std::string_view text) {
  if (text.empty()) return {0xfffd, 0, false};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t length;
  char32_t cp, min;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms. For c2 a0, cp starts
  // as 2 and becomes (2 << 6) | 0x20 = 0xa0.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xfffd, 1, false};
  }
  if (text.size() < length) return {0xfffd, 1, false};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0xfffd, 1, false};
    cp = (cp << 6) | (byte(i) & 0x3f);
  }
  // Refuses what the first byte alone can't rule out: overlong forms (e0 80 80 gives 0, below
  // 0x800), surrogates, and values past the last code point (f4 90 80 80).
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0xfffd, 1, false};
  return {cp, length, true};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace base
