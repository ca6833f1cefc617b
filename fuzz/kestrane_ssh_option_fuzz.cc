// Fuzzes the check of one "-o" text of an inventory's ssh arguments. Input:
// any bytes, taken as the text. Whatever the check takes must be read by ssh
// under the name that was checked: the name ssh reads in the input is the
// one taken, the text taken holds no quote, backslash or control character,
// and taking it again gives the same text. Without trust, only listed names
// are taken.
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrane/inventory/ssh_option_check.h"
#include "kestrane/inventory/ssh_option_list.h"

namespace {

bool readsSafely(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

void check(const std::string& text, bool trusted) {
  auto taken = kestrane::checkSshOption(text, trusted);
  if (!taken) return;
  const std::string key = taken->substr(0, taken->find('='));
  if (taken->find('=') == std::string::npos || kestrane::sshKeyword(text) != key) std::abort();
  if (!readsSafely(*taken) || !readsSafely(text)) std::abort();
  if (!trusted && kestrane::findListedSshOption(key) == nullptr) std::abort();
  auto again = kestrane::checkSshOption(*taken, trusted);
  if (!again || *again != *taken) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text, false);
  check(text, true);
  return 0;
}
