// The line filter for a child's standard error that drops OpenSSH's
// post-quantum key-exchange warnings and, for a command run on a terminal, its
// notice that no terminal could be had; zembo/outcome/stderr_sink.h runs it beside the
// child.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zembo {

// Which of ssh's own lines the filter drops: the post-quantum warnings, and
// "Pseudo-terminal will not be allocated because stdin is not a terminal."
// that ssh -t prints whenever zembo itself runs without a terminal (as under
// parallel).
struct droppedLines {
  bool quantumWarnings = true;
  bool noTerminalNotice = false;
};

// Reads `in` until its end, or until a stop (base::readableUnlessEnding), in
// chunks as they come: each chunk goes to `chunk` (when set) as read, then
// its parts between line feeds to `piece`, `ended` when a line feed (not
// passed on) ended the part. The one read loop of the filter and the copy.
void readLinePieces(int in, const std::function<void(std::string_view)>& chunk,
                    const std::function<void(std::string_view piece, bool ended)>& piece);

// Filters lines read from `in` to `out` until end of input: a dropped line is
// neither written nor noted, any other is written with a line feed in one
// write and given to noteLine. A line may hold up to kFilterMaxLineBytes - 1 bytes; a longer one
// is passed on unfiltered as it comes. Input is always read to its end.
inline constexpr size_t kFilterStartLineBytes = 65536;
inline constexpr size_t kFilterMaxLineBytes = 1048576;
void filterStderrLines(int in, int out, const std::function<void(std::string_view)>& noteLine,
                       droppedLines drops = {});

}  // namespace zembo
