// The pipe and the copying thread behind a child's standard error.
#include "zembo/stderr_sink.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/child_registry.h"
#include "base/process.h"
#include "zembo/stderr_filter.h"

namespace zembo {

namespace {

// Copies `in` to `out` unchanged, chunk by chunk, and notes each line.
void passStderrLines(int in, int out, const stderrLineNote& noteLine) {
  std::string line;
  char chunk[65536];
  for (;;) {
    if (!base::readableUnlessEnding(in)) break;
    // A return of 0 means that every write end is closed, the child's copies included.
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(chunk, static_cast<size_t>(n));
    // The copy goes out first, so noteLine hears of a line only after its bytes were written.
    base::writeAll(out, data);
    while (!data.empty()) {
      size_t lf = data.find('\n');
      std::string_view piece = data.substr(0, lf == std::string_view::npos ? data.size() : lf);
      data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
      if (line.size() < kFilterMaxLineBytes) line.append(piece.substr(0, kFilterMaxLineBytes));
      if (lf == std::string_view::npos) continue;
      // Affects the note only; the output already has the carriage return. It may have come in an
      // earlier chunk, so it is looked for in the joined line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      noteLine(line);
      line.clear();
    }
  }
  // A last line without a line feed is noted too, with its carriage return if it has one.
  if (!line.empty()) noteLine(line);
}

}  // namespace

stderrSink::stderrSink(base::uniqueFd writeEnd, std::thread filter)
    : writeEnd_(std::move(writeEnd)), filter_(std::move(filter)) {}

stderrSink& stderrSink::operator=(stderrSink&& other) noexcept {
  if (this != &other) {
    // The old filter must finish before its thread object is replaced.
    close();
    writeEnd_ = std::move(other.writeEnd_);
    filter_ = std::move(other.filter_);
  }
  return *this;
}

void stderrSink::close() {
  // Closing before joining gives the filter its end of input; once close returns, the lines it
  // read have been noted.
  writeEnd_.reset();
  if (filter_.joinable()) filter_.join();
}

stderrSink stderrWriter(bool filterWarnings, stderrLineNote noteLine, bool onTerminal) {
  // With nothing to drop and nobody to tell, no pipe or thread is made.
  if (!filterWarnings && !onTerminal && !noteLine) return stderrSink();
  auto ends = base::makePipe();
  if (!ends) return stderrSink();  // unfiltered rather than lost
  auto& [readEnd, writeEnd] = *ends;
  // Calling an empty std::function throws, and on the filter thread that would end the process; a
  // no-op stands in for it.
  if (!noteLine) noteLine = [](std::string_view) {};
  const droppedLines drops{.quantumWarnings = filterWarnings, .noTerminalNotice = onTerminal};
  // noteLine runs on this thread, not the caller's: whatever it refers to must stay alive until
  // close() has joined.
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
