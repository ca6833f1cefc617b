// The release version, set once in the build (ZEMBO_VERSION, defined for the
// libraries whose command lines print it) and shared by both programs.
#pragma once

#include <string_view>

namespace base {

inline constexpr std::string_view version = ZEMBO_VERSION;

}  // namespace base
