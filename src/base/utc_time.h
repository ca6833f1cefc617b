// A moment as UTC text to the millisecond, for files that other programs read.
//
//   utcTimestamp(<1 Jan 2026, 12:00:00.250 UTC>) -> "2026-01-01T12:00:00.250Z"
#pragma once

#include <chrono>
#include <string>

namespace base {

std::string utcTimestamp(std::chrono::system_clock::time_point when);

}  // namespace base
