// Unicode upper-casing of variable names and allow patterns, one character at
// a time by the simple mapping ("straße" -> "STRAßE", "é" -> "É"). Bytes that
// are not valid UTF-8 are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace kestrane {

std::string upperCase(std::string_view text);

}  // namespace kestrane
