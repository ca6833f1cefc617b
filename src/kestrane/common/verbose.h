// The progress lines of a fleet run: "[kestrane] ", the text and a line end on
// standard error, written only under --verbose. Steps return their lines as a
// progressLines list; the driver shows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

using progressLines = std::vector<std::string>;

void progress(bool verbose, std::string_view text);
void progress(bool verbose, const progressLines& lines);

}  // namespace kestrane
