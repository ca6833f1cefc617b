#include "kestrane/dispatch/job_line_limit.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/shell_quote.h"

namespace kestrane {

namespace {

// Linux's MAX_ARG_STRLEN less the final NUL.
constexpr size_t kMaxArgumentBytes = 131072 - 1;
// parallel keeps 3000 bytes of its longest line for its wrapping and takes
// half of the rest, for hexing; it measured the longest line once, with the
// environment of that time, so a margin stands for the difference.
constexpr size_t kParallelWrapping = 3000;
constexpr size_t kMargin = 1024;

bool plainForBash(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("%+,-./:@_", c) != nullptr;
}

}  // namespace

size_t quotedBytes(std::string_view text) {
  size_t bytes = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bytes += c == '\n' ? 3 : plainForBash(byte) ? 1 : 2;
  }
  return bytes;
}

size_t jobLineLimit(const base::environment& env) {
  const size_t environment = env.bytes();
  if (environment + kParallelWrapping + 2 * kMargin >= kMaxArgumentBytes) return 0;
  return (kMaxArgumentBytes - environment - kParallelWrapping) / 2 - kMargin;
}

base::maybeError checkJobLines(const std::vector<hostInfo>& hosts,
                               const std::vector<size_t>& jobBytes, size_t limit) {
  std::string message;
  for (size_t i = 0; i < hosts.size() && i < jobBytes.size(); ++i) {
    if (jobBytes[i] <= limit) continue;
    if (!message.empty()) message += "; ";
    message += "host " + base::goQuote(hosts[i].resolved.substr(0, 64)) +
               (hosts[i].resolved.size() > 64 ? "..." : "") +
               ": its command line for parallel is " + std::to_string(jobBytes[i]) +
               " bytes, at most " + std::to_string(limit) + " fit";
  }
  if (message.empty()) return std::nullopt;
  return base::error(message);
}

}  // namespace kestrane
