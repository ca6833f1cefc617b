// Progress output, unbuffered so that it keeps its place among the lines of
// the programs that a run starts.
#include "kestrane/common/verbose.h"

#include <iostream>

#include "base/shell_quote.h"

namespace kestrane {

// Inventory names and values reach these lines: a control byte in them is
// shown as the error messages show it ("\x1b", "\a"), never sent raw to the
// terminal.
void progress(bool verbose, std::string_view text) {
  if (!verbose) return;
  std::cerr << "[kestrane] " << base::escapeControls(text) << "\n" << std::flush;
}

void progress(bool verbose, const progressLines& lines) {
  for (const auto& line : lines) progress(verbose, line);
}

}  // namespace kestrane
