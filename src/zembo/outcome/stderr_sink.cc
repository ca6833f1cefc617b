// The pipe and the copying thread behind a child's standard error.
#include "zembo/outcome/stderr_sink.h"

#include <unistd.h>

#include <string>

#include "base/process.h"
#include "zembo/outcome/stderr_filter.h"

namespace zembo {

namespace {

// Copies `in` to `out` unchanged, chunk by chunk, and notes each line.
void passStderrLines(int in, int out, const stderrLineNote& noteLine) {
  std::string line;
  readLinePieces(
      in, [out](std::string_view chunk) { base::writeAll(out, chunk); },
      [&](std::string_view piece, bool ended) {
        // The size is checked before the append, so what is held stays below twice
        // kFilterMaxLineBytes; the rest of a longer line is still copied but not noted.
        if (line.size() < kFilterMaxLineBytes) line.append(piece.substr(0, kFilterMaxLineBytes));
        if (!ended) return;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        noteLine(line);
        line.clear();
      });
  // Input that stops without a line end still gets its last line noted.
  if (!line.empty()) noteLine(line);
}

}  // namespace

stderrSink::stderrSink(base::uniqueFd writeEnd, std::thread filter)
    : writeEnd_(std::move(writeEnd)), filter_(std::move(filter)) {}

stderrSink& stderrSink::operator=(stderrSink&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread ends the process, so the old thread is joined first.
    close();
    writeEnd_ = std::move(other.writeEnd_);
    filter_ = std::move(other.filter_);
  }
  return *this;
}

void stderrSink::close() {
  // The write end goes first: the thread sees end of input only when every write end is closed,
  // and a join before that would wait forever. A second call finds nothing to join.
  writeEnd_.reset();
  if (filter_.joinable()) filter_.join();
}

stderrSink stderrWriter(bool filterWarnings, stderrLineNote noteLine, bool onTerminal) {
  if (!filterWarnings && !onTerminal && !noteLine) return stderrSink();
  auto ends = base::makePipe();
  if (!ends) return stderrSink();  // unfiltered rather than lost
  auto& [readEnd, writeEnd] = *ends;
  // Calling an empty std::function throws, so a note that does nothing stands in.
  if (!noteLine) noteLine = [](std::string_view) {};
  const droppedLines drops{.quantumWarnings = filterWarnings, .noTerminalNotice = onTerminal};
  std::thread filter([in = std::move(readEnd), drops, note = std::move(noteLine)]() {
    if (drops.quantumWarnings || drops.noTerminalNotice) {
      filterStderrLines(in.get(), STDERR_FILENO, note, drops);
    } else {
      passStderrLines(in.get(), STDERR_FILENO, note);
    }
  });
  return stderrSink(std::move(writeEnd), std::move(filter));
}

}  // namespace zembo
