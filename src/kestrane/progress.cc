// Progress output, unbuffered so that it keeps its place among the lines of
// the programs that a run starts.
#include "kestrane/progress.h"

#include <iostream>

namespace kestrane {

namespace {

// Inventory names and values reach these lines: a control byte in them is
// shown as the error messages show it ("\x1b", "\a"), never sent raw to the
// terminal.
std::string escapedControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    switch (c) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
  }
  return out;
}

}  // namespace

void progress(bool verbose, std::string_view text) {
  if (!verbose) return;
  std::cerr << "[kestrane] " << escapedControls(text) << "\n" << std::flush;
}

void progress(bool verbose, const progressLines& lines) {
  for (const auto& line : lines) progress(verbose, line);
}

}  // namespace kestrane
