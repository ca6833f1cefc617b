// The two time limits of a run as the user writes them: the connect timeout
// of every ssh call ("--connect-timeout 10", whole seconds, 0 for none) and
// the limit of the whole run ("--timeout 90", "90s", "5m", "1h").
//
//   parseConnectTimeout("10") -> 10      parseDuration("5m") -> 300 s
//   parseConnectTimeout("x")  -> error   parseDuration("1.5h") -> error
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zembo {

// What ssh is given when nothing is set: "-o ConnectTimeout=10".
inline constexpr int kDefaultConnectTimeoutSeconds = 10;

// The longest limit either accepts, about 68 years: larger numbers are typos.
inline constexpr long long kMaxLimitSeconds = 2147483647;

// A whole number of seconds, 0 included. The message says what was expected.
base::result<int> parseConnectTimeout(std::string_view text);

// A whole number followed by nothing or by one of "s", "m", "h"; "0" is no limit.
base::result<std::chrono::seconds> parseDuration(std::string_view text);

// The limit as messages show it: the text given, "s" added to a bare number
// ("90" -> "90s", "5m" -> "5m").
std::string durationText(std::string_view text);

}  // namespace zembo
