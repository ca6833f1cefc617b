// The progress lines of a fleet run: "[kestrane] ", the text and a line end on
// standard error, written only under --verbose.
#pragma once

#include <string_view>

namespace kestrane {

void progress(bool verbose, std::string_view text);

}  // namespace kestrane
