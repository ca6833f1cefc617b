// Quoting of words for POSIX sh and of texts for messages.
//
//   shellSingleQuote("it's")   -> 'it'\''s'
//   quoteIfNeeded("/tmp/a b")  -> '/tmp/a b'     quoteIfNeeded("/tmp/x") -> /tmp/x
//   goQuote("a\tb\"")          -> "a\tb\""
#pragma once

#include <string>
#include <string_view>

namespace base {

// The value inside single quotes, each ' written as '\''.
std::string shellSingleQuote(std::string_view value);

// True for a non-empty word of ASCII letters, digits and @%+=:,./_- only:
// a shell passes such a word on unchanged.
bool isShellSafeWord(std::string_view word);

// The word itself when it is shell-safe, else shellSingleQuote of it.
std::string quoteIfNeeded(std::string_view word);

// Double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \", other
// control characters and invalid UTF-8 bytes as \xNN, non-printing characters
// as \uNNNN; printable characters, non-ASCII ones included, stay as they are.
std::string goQuote(std::string_view text);

// The text with its control bytes (below 0x20, and 0x7f) escaped as goQuote
// escapes them, and nothing else changed: no quotes, backslashes as they are.
std::string escapeControls(std::string_view text);

}  // namespace base
