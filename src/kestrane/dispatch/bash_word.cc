// Quoting for bash: plain words stay plain, every other word becomes $'...'.
#include "kestrane/dispatch/bash_word.h"

#include "base/shell_quote.h"

namespace kestrane {

std::string shellWord(std::string_view word) {
  if (base::isShellSafeWord(word)) return std::string(word);
  std::string out = "$'";
  for (char c : word) {
    switch (c) {
      // Doubled, or bash would read the two characters \n in a word as a newline.
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      // Written as an escape so that a job stays on one line of parallel's input.
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += shellWord(words[i]);
  }
  return out;
}

std::string escapeQuotes(const std::string& text) {
  std::string out;
  // No escape works between single quotes: this closes them, adds \' and opens them again.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

}  // namespace kestrane
