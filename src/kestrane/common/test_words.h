// Word lists in the unit tests, and how a failing case shows them.
#pragma once

#include <string>
#include <vector>

namespace kestrane {

using words = std::vector<std::string>;

inline std::string show(const words& w) {
  std::string out;
  for (const auto& s : w) out += "[" + s + "]";
  return out;
}

}  // namespace kestrane
