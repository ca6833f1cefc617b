#include "kestrane/outcomes/output_files.h"

#include <cstdio>

namespace kestrane {

namespace {

std::string hexEscape(unsigned char c) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  return buf;
}

}  // namespace

std::string safeFileName(const std::string& target) {
  std::string out;
  for (unsigned char c : target) {
    if (c == '%' || c == '/' || c < 0x20 || c == 0x7f) {
      out += hexEscape(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string gatheredPath(const std::string& gatherDir, size_t index, const std::string& stream) {
  return gatherDir + "/g-" + std::to_string(index) + stream;
}

}  // namespace kestrane
