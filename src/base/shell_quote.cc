/*
 * Turns text into forms that sh reads back as one word or that a message can show on one line. The
 * shell side checks a word against a fixed set of characters and wraps it in single quotes when it
 * falls outside. The message side replaces characters with escapes, which appendControl and
 * appendHex write for both goQuote and escapeControls. Nothing here keeps state between calls.
 */
#include "base/shell_quote.h"

#include "base/utf8.h"

namespace base {

std::string shellSingleQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote ends the string, adds an escaped
      // quote and opens a new string.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool isShellSafeWord(std::string_view word) {
  // Left bare, an empty word would vanish from the command line; counted as unsafe, it is written
  // as ''.
  if (word.empty()) return false;
  // Taken as unsigned, the bytes of a non-ASCII character lie above each range below, so such a
  // word gets quoted.
  for (unsigned char c : word) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char s : std::string_view("@%+=:,./_-")) safe = safe || c == static_cast<unsigned char>(s);
    if (!safe) return false;
  }
  return true;
}

std::string quoteIfNeeded(std::string_view word) {
  return isShellSafeWord(word) ? std::string(word) : shellSingleQuote(word);
}

namespace {

// Code points that are shown as escapes although they are valid.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;  // private use
  // The mask ignores the lowest bit and the plane, so it matches the last two code points of each
  // plane: 0x1ffff & 0xfffe is 0xfffe.
  if ((r & 0xfffe) == 0xfffe) return false;      // non-characters
  return true;
}

// \x, \u or \U and the value in lower-case hex, `digits` wide.
void appendHex(std::string& out, char kind, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  // The highest digit comes first: 0x85 with four digits is shifted by 12, 8, 4 and 0 and gives
  // 0085.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}

// A control byte as Go writes it: "\a", "\b", "\f", "\n", "\r", "\t", "\v",
// else "\xNN".
void appendControl(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      appendHex(out, 'x', byte, 2);
  }
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // byte below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      appendControl(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string goQuote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    // The loop moves on by the decoded length, so it relies on decodeUtf8 giving at least 1 for
    // text that is not empty.
    utf8Char c = decodeUtf8(text.substr(i));
    std::string_view bytes = text.substr(i, c.length);
    i += c.length;
    if (!c.valid) {
      appendHex(out, 'x', static_cast<unsigned char>(bytes[0]), 2);
      continue;
    }
    if (c.codePoint < 0x20 || c.codePoint == 0x7f) {
      appendControl(out, static_cast<unsigned char>(c.codePoint));
      continue;
    }
    if (c.codePoint == '\\' || c.codePoint == '"') {
      out += '\\';
      out += static_cast<char>(c.codePoint);
      continue;
    }
    if (isPrintable(c.codePoint)) {
      out += bytes;
    } else if (c.codePoint < 0x80) {
      appendHex(out, 'x', static_cast<unsigned>(c.codePoint), 2);
    } else if (c.codePoint < 0x10000) {
      appendHex(out, 'u', static_cast<unsigned>(c.codePoint), 4);
    } else {
      appendHex(out, 'U', static_cast<unsigned>(c.codePoint), 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace base
