// Fuzzes the shared glob matcher. Input: the pattern, a NUL byte, the text.
// Besides not crashing, the matcher must refuse every text for a malformed
// pattern, a pattern without special characters matches only itself, and
// "*" matches exactly the texts without "/".
#include <cstdlib>
#include <string_view>

#include "base/glob.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view text = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  const bool matched = base::globMatch(pattern, text);
  if (matched && !base::globValid(pattern)) std::abort();
  if (pattern.find_first_of("*?[\\") == std::string_view::npos && matched != (pattern == text)) {
    std::abort();
  }
  if (base::globMatch("*", text) != (text.find('/') == std::string_view::npos)) std::abort();
  return 0;
}
