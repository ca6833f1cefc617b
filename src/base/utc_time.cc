// UTC timestamps through gmtime_r, which needs no time zone data.
#include "base/utc_time.h"

#include <time.h>

#include <cstdio>

namespace base {

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division rounds toward zero, so a moment before 1970 leaves a negative remainder: -250 ms
  // gives 0 s and -250 ms, which becomes -1 s and 750 ms, the same moment with a printable
  // fraction.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  struct tm t {};
  gmtime_r(&seconds, &t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
  return buf;
}

}  // namespace base
