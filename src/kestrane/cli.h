// The entry point of kestrane: its own first-argument options, the usage
// text, and the steps of a fleet run in their order. Returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace kestrane {

// The arguments after the program name.
int kestraneMain(const std::vector<std::string>& args);

}  // namespace kestrane
