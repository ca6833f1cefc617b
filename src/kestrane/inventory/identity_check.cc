// Telling an SSH key file from anything else by its first line.
#include "kestrane/inventory/identity_check.h"

#include <array>
#include <string_view>

#include "base/shell_quote.h"
#include "base/small_file.h"
#include "kestrane/common/zembo_value_flags.h"

namespace kestrane {

namespace {

// Key types as they open a public key or certificate line.
constexpr std::array<std::string_view, 9> kKeyTypes = {
    "ssh-ed25519",
    "ssh-rsa",
    "ssh-dss",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "ssh-xmss@openssh.com",
};

constexpr std::string_view kVendor = "@openssh.com";
constexpr std::string_view kCertificate = "-cert-v01@openssh.com";

bool isKeyType(std::string_view word) {
  for (std::string_view type : kKeyTypes) {
    if (word == type) return true;
    // A certificate's type: the key type without its vendor part, then -cert-v01@openssh.com.
    std::string_view base = type.substr(0, type.rfind(kVendor));
    if (word.size() == base.size() + kCertificate.size() && word.substr(0, base.size()) == base &&
        word.substr(base.size()) == kCertificate) {
      return true;
    }
  }
  return false;
}

// Enough of the file for its first line; empty for anything but a regular
// file, which is opened without blocking so that a FIFO cannot hold the run up.
std::string firstBytes(const std::string& path) {
  constexpr size_t kHeadBytes = 1024;
  return base::readFileHead(path, kHeadBytes).value_or("");
}

// The value of one option word, when it is an identity option written with its value.
bool attachedIdentity(const std::string& word, std::string& value) {
  constexpr std::string_view kLong = "--identity=";
  if (word.rfind(kLong, 0) == 0) {
    value = word.substr(kLong.size());
    return true;
  }
  if (word.size() > 2 && word[0] == '-' && word[1] == 'i') {
    value = word.substr(word.size() > 3 && word[2] == '=' ? 3 : 2);
    return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> identityValues(const std::vector<std::string>& zemboFlags) {
  std::vector<std::string> values;
  for (size_t i = 0; i < zemboFlags.size(); ++i) {
    const std::string& word = zemboFlags[i];
    std::string value;
    if (isZemboValueFlag(word)) {
      if (i + 1 == zemboFlags.size()) break;  // no value: zembo reports it
      if (word == "-i" || word == "--identity") values.push_back(zemboFlags[i + 1]);
      ++i;
    } else if (attachedIdentity(word, value)) {
      values.push_back(value);
    }
  }
  return values;
}

bool holdsSshKey(const std::string& path) {
  std::string bytes = firstBytes(path);
  if (bytes.rfind("-----BEGIN ", 0) == 0) return true;
  return isKeyType(std::string_view(bytes).substr(0, bytes.find_first_of(" \t\r\n")));
}

base::maybeError checkIdentities(const std::vector<std::string>& zemboFlags) {
  for (const auto& value : identityValues(zemboFlags)) {
    if (holdsSshKey(value)) continue;
    return base::error("-i names " + base::goQuote(value) +
                       ", which is not an SSH key; kestrane passes -i to zembo as --identity. "
                       "Name an inventory with ANSIBLE_INVENTORY=" +
                       value);
  }
  return std::nullopt;
}

}  // namespace kestrane
