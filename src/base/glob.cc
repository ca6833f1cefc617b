#include "base/glob.h"

#include <optional>
#include <vector>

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

// The backtracking matcher. A star tries every share of the text it may take;
// with several stars that alone would cost exponential time ("*a*a*a*a*b"
// against a long run of a's), so the positions from which the rest of the
// pattern after a star is known to fail are remembered: each star then tries
// each text position at most once.
class matcher {
 public:
  explicit matcher(std::string_view pattern, std::string_view text) : textSize_(text.size()) {
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == '\\') {
        ++i;
      } else if (pattern[i] == '*' && (i + 1 == pattern.size() || pattern[i + 1] != '*')) {
        starRests_.push_back(pattern.size() - i - 1);
      }
    }
    // One star is tried from one place only; remembering pays from two on.
    if (starRests_.size() > 1) failed_.assign(starRests_.size() * (textSize_ + 1), false);
  }

  bool matchFrom(std::string_view p, std::string_view t) {
    while (!p.empty()) {
      if (p[0] == '*') {
        while (!p.empty() && p[0] == '*') p.remove_prefix(1);
        return matchStar(p, t);
      }
      if (!matchOne(p, t)) return false;
    }
    return t.empty();
  }

 private:
  // p is what follows a run of stars; tries every split of t that keeps "/"
  // out of the star's share.
  bool matchStar(std::string_view p, std::string_view t) {
    const size_t star = starIndex(p);
    size_t i = 0;
    for (;; ++i) {
      if (known(star, t.size() - i)) break;
      if (matchFrom(p, t.substr(i))) return true;
      if (i == t.size() || t[i] == '/') break;
    }
    // From every position tried, the same tries follow, and they all failed.
    for (size_t j = 0; j <= i && j <= t.size(); ++j) remember(star, t.size() - j);
    return false;
  }

  static constexpr size_t kNoStar = static_cast<size_t>(-1);

  size_t starIndex(std::string_view rest) const {
    for (size_t k = 0; k < starRests_.size(); ++k) {
      if (starRests_[k] == rest.size()) return k;
    }
    return kNoStar;  // not expected; such a star just goes unremembered
  }
  bool known(size_t star, size_t textLeft) const {
    return !failed_.empty() && star != kNoStar && failed_[star * (textSize_ + 1) + textLeft];
  }
  void remember(size_t star, size_t textLeft) {
    if (!failed_.empty() && star != kNoStar) failed_[star * (textSize_ + 1) + textLeft] = true;
  }

  size_t textSize_;
  std::vector<size_t> starRests_;  // pattern bytes left after each run of stars
  std::vector<bool> failed_;       // [star][text bytes left]: no match from here
};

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
  return globValid(pattern) && matcher(pattern, text).matchFrom(pattern, text);
}

}  // namespace base
