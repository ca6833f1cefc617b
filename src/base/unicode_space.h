// White space as Unicode defines it (the White_Space property), and trimming
// of it from both ends of a UTF-8 text.
//
//   trimSpace("  abc \n")          -> "abc"
//   trimSpace("\u00a0x\u3000")     -> "x"
#pragma once

#include <string_view>

namespace base {

// Tab, line feed, vertical tab, form feed, carriage return, blank, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(char32_t c);

// The text without leading and trailing white space. Bytes that are not valid
// UTF-8 count as text, never as space.
std::string_view trimSpace(std::string_view text);

}  // namespace base
