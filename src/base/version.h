// The release version, set once in the build and shared by both programs.
#pragma once

#include <string_view>

namespace base {

inline constexpr std::string_view version = ZEMBO_VERSION;

}  // namespace base
