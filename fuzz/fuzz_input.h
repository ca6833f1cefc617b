// Turning one fuzzer input into the words of a command line: the bytes split
// at every NUL, so a corpus file is simply the words joined by NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::vector<std::string> splitWords(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (;;) {
    size_t nul = rest.find('\0');
    words.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) return words;
    rest.remove_prefix(nul + 1);
  }
}

}  // namespace fuzz
