// Reading and resolving counts and shares of the fleet.
#include "kestrane/dispatch/host_share.h"

#include <algorithm>
#include <charconv>

#include "base/shell_quote.h"

namespace kestrane {

// A percentage rounds down and may give 0: 25% of 10 is 2, 5% of 10 is 0. A plain count is
// returned as it is, even above the total.
size_t hostShare::of(size_t total) const {
  if (!percent) return static_cast<size_t>(value);
  // value is at most 100, so the product cannot overflow for any real fleet.
  return total * static_cast<size_t>(value) / 100;
}

std::string hostShare::text() const { return std::to_string(value) + (percent ? "%" : ""); }

base::result<hostShare> parseHostShare(const std::string& option, const std::string& text,
                                       bool zeroAllowed) {
  hostShare share;
  std::string digits = text;
  // Only one sign is taken off, so "50%%" leaves "50%" and fails below.
  if (!digits.empty() && digits.back() == '%') {
    share.percent = true;
    digits.pop_back();
  }
  // from_chars stops at the first character that is no digit, so "12x" is caught by comparing the
  // end; it also takes no leading space or plus.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), share.value);
  bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  long least = zeroAllowed ? 0 : 1;
  if (!whole || share.value < least || (share.percent && share.value > 100)) {
    std::string what = zeroAllowed ? "a count or a percentage (N or N%)"
                                   : "a positive count or percentage (N or N%)";
    return base::error(option + " needs " + what + ", not " + base::goQuote(text));
  }
  return share;
}

size_t batchSize(const hostShare& batch, size_t total) {
  // At least one host, so that a small share such as 5% of 10 still moves forward.
  return std::max<size_t>(1, batch.of(total));
}

}  // namespace kestrane
