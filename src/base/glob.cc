#include "base/glob.h"

#include <optional>

#include "base/utf8.h"

namespace base {

namespace {

// One class member character, after an optional backslash; nullopt when the
// class is malformed at this point.
std::optional<char32_t> classChar(std::string_view& p) {
  if (p.empty() || p[0] == '-' || p[0] == ']') return std::nullopt;
  if (p[0] == '\\') {
    p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
  }
  utf8Char c = decodeUtf8(p);
  p.remove_prefix(c.length);
  return c.codePoint;
}

// Matches the class that starts after "[" in p against ch and moves p past the
// closing "]". nullopt when the class is malformed.
std::optional<bool> matchClass(std::string_view& p, char32_t ch) {
  bool negated = false;
  if (!p.empty() && p[0] == '^') {
    negated = true;
    p.remove_prefix(1);
  }
  bool matched = false;
  int ranges = 0;
  for (;;) {
    if (!p.empty() && p[0] == ']' && ranges > 0) {
      p.remove_prefix(1);
      return matched != negated;
    }
    auto lo = classChar(p);
    if (!lo) return std::nullopt;
    char32_t hi = *lo;
    if (!p.empty() && p[0] == '-') {
      p.remove_prefix(1);
      auto h = classChar(p);
      if (!h) return std::nullopt;
      hi = *h;
    }
    if (*lo <= ch && ch <= hi) matched = true;
    ++ranges;
  }
}

// Matches one non-star pattern element at the front of p against the front of
// t, moving both. False on a mismatch or a malformed element.
bool matchOne(std::string_view& p, std::string_view& t) {
  if (t.empty()) return false;
  utf8Char c = decodeUtf8(t);
  switch (p[0]) {
    case '?':
      if (t[0] == '/') return false;
      p.remove_prefix(1);
      break;
    case '[': {
      if (t[0] == '/') return false;
      p.remove_prefix(1);
      auto m = matchClass(p, c.codePoint);
      if (!m || !*m) return false;
      break;
    }
    case '\\':
      p.remove_prefix(1);
      if (p.empty() || p[0] != t[0]) return false;
      p.remove_prefix(1);
      t.remove_prefix(1);
      return true;
    default:
      if (p[0] != t[0]) return false;
      p.remove_prefix(1);
      t.remove_prefix(1);
      return true;
  }
  t.remove_prefix(c.length);
  return true;
}

bool matchFrom(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p[0] == '*') {
      while (!p.empty() && p[0] == '*') p.remove_prefix(1);
      // Try every split of t that keeps "/" out of the star's share.
      for (size_t i = 0;; ++i) {
        if (matchFrom(p, t.substr(i))) return true;
        if (i == t.size() || t[i] == '/') return false;
      }
    }
    if (!matchOne(p, t)) return false;
  }
  return t.empty();
}

}  // namespace

bool globValid(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '\\') {
      if (p.size() < 2) return false;
      p.remove_prefix(2);
    } else if (p[0] == '[') {
      p.remove_prefix(1);
      if (!matchClass(p, 0)) return false;
    } else {
      p.remove_prefix(1);
    }
  }
  return true;
}

bool globMatch(std::string_view pattern, std::string_view text) {
  return globValid(pattern) && matchFrom(pattern, text);
}

}  // namespace base
