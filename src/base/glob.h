// Shell-style matching of a whole text against one pattern, shared by the
// transfer filters and the fleet runner's allow list:
//
//   *      any run of characters without "/", also none ("**" is the same)
//   ?      one character (UTF-8 encoded) other than "/"
//   [...]  one character of a list of characters and ranges (a-z), "^" first negates
//   \c     the character c itself, inside a class too
//
// A leading "." is not special. A malformed pattern (an unterminated or empty
// class, a misplaced "-" or "]" in a class, a trailing backslash) matches
// nothing.
#pragma once

#include <string_view>

namespace base {

bool globMatch(std::string_view pattern, std::string_view text);

// True when the pattern is well formed.
bool globValid(std::string_view pattern);

}  // namespace base
