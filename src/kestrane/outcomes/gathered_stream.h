// One gathered stream of one host, as the reports show it: its first
// kGatherLimit bytes (see gathered_output.h) and whether there were more.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane {

struct streamText {
  std::string text;
  bool cut = false;
  bool present = false;  // false: the host never started, or nothing was gathered
};

// The stream (".out" or ".err") gathered in `gatherDir` for the host at
// `index`; an empty `gatherDir` reads nothing.
streamText readGatheredStream(const std::string& gatherDir, size_t index,
                              const std::string& stream);

}  // namespace kestrane
