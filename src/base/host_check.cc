/*
 * Reports the first problem found, the leading dash before any control character.
 */
#include "base/host_check.h"

namespace base {

std::optional<std::string> hostProblem(std::string_view host) {
  if (host.starts_with('-')) return "begins with \"-\"";
  for (char c : host) {
    // As signed values, the bytes of "é" would be negative and count as below 0x20.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "holds a control character";
  }
  return std::nullopt;
}

}  // namespace base
