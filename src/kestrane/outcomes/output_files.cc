/*
 * Turns host names into file names by escaping byte by byte and, past the length limit, by cutting
 * the result and adding a hash of the original name. The check for the jobs' writers uses the same
 * table of kept bytes, so both sides change together. The paths of gathered streams are built from
 * an index instead and need no escaping.
 */
#include "kestrane/outcomes/output_files.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kestrane {

namespace {

// "%" is left out on purpose: it becomes "%25", so a host named "a%2Fb" does not meet the form of
// "a/b".
constexpr std::string_view kKeptPunctuation = "._-@:+,=";

bool keptByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kKeptPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string hexEscape(unsigned char c) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  return buf;
}

// FNV-1a over the whole name, as 16 hex digits: long names that share their
// first bytes still get files of their own.
std::string hashOf(const std::string& name) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

constexpr size_t kHashedForm = 2 + 16;  // "%%" and the hash

}  // namespace

std::string safeFileName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool inFront = i == 0 && (c == '.' || c == '-');
    out += keptByte(c) && !inFront ? std::string(1, static_cast<char>(c)) : hexEscape(c);
  }
  if (out.size() <= kMaxFileNameBytes) return out;
  // Cut where no escape is split.
  size_t keep = kMaxFileNameBytes - kHashedForm;
  // Looks for the last escape that starts at or before the cut, here 222, and moves the cut back
  // if it would split it. With an escape at 220, 220 + 3 passes 222, so 220 bytes are kept.
  size_t escape = out.rfind('%', keep);
  if (escape != std::string::npos && escape + 3 > keep) keep = escape;
  return out.substr(0, keep) + "%%" + hashOf(name);
}

bool isSafeFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFileNameBytes) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i == 0 && (c == '.' || c == '-')) return false;
    if (!keptByte(c) && c != '%') return false;
  }
  return true;
}

std::string gatheredPrefix(const std::string& gatherDir) { return gatherDir + "/g-"; }

std::string gatheredPath(const std::string& gatherDir, size_t index, const std::string& stream) {
  return gatheredPrefix(gatherDir) + std::to_string(index) + stream;
}

}  // namespace kestrane
