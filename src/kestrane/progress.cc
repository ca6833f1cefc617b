// Progress output, unbuffered so that it keeps its place among the lines of
// the programs that a run starts.
#include "kestrane/progress.h"

#include <iostream>

namespace kestrane {

void progress(bool verbose, std::string_view text) {
  if (!verbose) return;
  std::cerr << "[kestrane] " << text << "\n" << std::flush;
}

void progress(bool verbose, const progressLines& lines) {
  for (const auto& line : lines) progress(verbose, line);
}

}  // namespace kestrane
