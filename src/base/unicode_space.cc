// Unicode white-space tests and trimming.
#include "base/unicode_space.h"

#include "base/utf8.h"

namespace base {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

std::string_view trimSpace(std::string_view text) {
  // Starting at text.size() means that no text has been seen yet; an empty or all-space input
  // leaves it there.
  size_t first = text.size();
  size_t end = 0;  // one past the last character that is not space
  for (size_t i = 0; i < text.size();) {
    utf8Char c = decodeUtf8(text.substr(i));
    if (!c.valid || !isUnicodeSpace(c.codePoint)) {
      if (first == text.size()) first = i;
      // Moves on with each text character, so inner space is kept: for " a b " it becomes 2, then
      // 4, and the result is the three bytes from position 1.
      end = i + c.length;
    }
    i += c.length;
  }
  if (first == text.size()) return {};
  return text.substr(first, end - first);
}

}  // namespace base
