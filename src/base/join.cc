/*
 * Puts the separator before each word but the first, so empty words still count.
 */
#include "base/join.h"

namespace base {

std::string joinWords(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

}  // namespace base
