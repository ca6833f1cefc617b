/*
 * Checks a name against the bytes that are allowed, not a list of forbidden ones, so an unforeseen
 * byte is refused too. The scan stops at the first refused byte, and byteProblem puts that one
 * into words.
 */
#include "base/user_name_check.h"

namespace base {

namespace {

bool isUserNameByte(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) return true;
  if (byte >= '0' && byte <= '9') return true;
  return byte == '.' || byte == '_' || byte == '-' || byte == '@' || byte == '$';
}

// The last line is reached with printable ASCII alone, which can be quoted as it stands.
std::string byteProblem(unsigned char byte) {
  if (byte < 0x20 || byte == 0x7f) return "holds a control character";
  if (byte == ' ') return "holds a blank";
  if (byte >= 0x80) return "holds a byte beyond ASCII";
  return "holds \"" + std::string(1, static_cast<char>(byte)) + "\"";
}

}  // namespace

std::optional<std::string> userNameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  // A "-" is allowed further in, so the first position needs a test of its own.
  if (name.starts_with('-')) return "begins with \"-\"";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (!isUserNameByte(byte)) return byteProblem(byte);
  }
  return std::nullopt;
}

}  // namespace base
