/*
 * Turns the user's limit texts into bounded numbers of seconds. Both parsers share one digit
 * scanner and differ in what may follow the digits: nothing for the connect timeout, one optional
 * unit for the duration. Signs, leading spaces and fractions are refused because scanning starts
 * at the first character and stops at the first non-digit.
 */
#include "zembo/inputs/time_limits.h"

#include <optional>

#include "base/shell_quote.h"

namespace zembo {

namespace {

// The digits at the start of text as a number of at most kMaxLimitSeconds;
// `used` is how many characters they took. Empty when there are none or too many.
std::optional<long long> leadingNumber(std::string_view text, size_t& used) {
  used = 0;
  long long value = 0;
  while (used < text.size() && text[used] >= '0' && text[used] <= '9') {
    value = value * 10 + (text[used] - '0');
    // Checked after each digit, so the next multiplication by ten cannot overflow, however long
    // the text is.
    if (value > kMaxLimitSeconds) return std::nullopt;
    ++used;
  }
  if (used == 0) return std::nullopt;
  return value;
}

// 0 marks an unknown unit, which the caller must rule out before dividing by it.
long long unitSeconds(std::string_view unit) {
  if (unit.empty() || unit == "s") return 1;
  if (unit == "m") return 60;
  if (unit == "h") return 3600;
  return 0;
}

}  // namespace

base::result<int> parseConnectTimeout(std::string_view text) {
  size_t used;
  auto value = leadingNumber(text, used);
  if (!value || used != text.size()) {
    return base::error("invalid connect timeout " + base::goQuote(std::string(text)) +
                       ": a whole number of seconds expected (0 for none)");
  }
  return static_cast<int>(*value);
}

base::result<std::chrono::seconds> parseDuration(std::string_view text) {
  size_t used;
  auto value = leadingNumber(text, used);
  const long long unit = value ? unitSeconds(text.substr(used)) : 0;
  // Dividing the bound avoids an oversized product: with "h", 2147483647 / 3600 lets at most
  // 596523 through.
  if (!value || unit == 0 || *value > kMaxLimitSeconds / unit) {
    return base::error("invalid timeout " + base::goQuote(std::string(text)) +
                       ": a whole number with an optional unit s, m or h expected (90, 90s, 5m, "
                       "1h)");
  }
  return std::chrono::seconds(*value * unit);
}

std::string durationText(std::string_view text) {
  std::string shown(text);
  if (!shown.empty() && shown.back() >= '0' && shown.back() <= '9') shown += 's';
  return shown;
}

}  // namespace zembo
