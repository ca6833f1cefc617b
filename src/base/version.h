// The release version, set once in the build (ZEMBO_VERSION, defined only for
// the two command-line files that print it) and shared by both programs.
#pragma once

#include <string_view>

namespace base {

inline constexpr std::string_view version = ZEMBO_VERSION;

}  // namespace base
