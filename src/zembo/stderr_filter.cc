// The line filter and the sink around it; the warning pattern stays here.
#include "zembo/stderr_filter.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/child_registry.h"
#include "base/process.h"
#include "zembo/outcome.h"

namespace zembo {

namespace {

// "(?i)" and the four warning patterns.
const re2::RE2& pqWarningRe() {
  // The ^ binds to the first alternative only: two asterisks count at the start of a line, the
  // other three patterns anywhere in it.
  static const re2::RE2 re(
      R"((?i)^\*\*|post[- ]?quantum|store now,? decrypt later|openssh\.com/pq)");
  return re;
}

// Compiled before main runs.
[[maybe_unused]] const re2::RE2& kCompiledAtStartup = pqWarningRe();

// A carriage return goes only together with the line feed after it.
void emitLine(int out, std::string_view line, bool endedByLineFeed) {
  // At end of input without a line feed the carriage return stays: "abc\r" goes out as "abc\r\n".
  if (endedByLineFeed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Returning here keeps a dropped line from being noted as well as from being written.
  if (re2::RE2::PartialMatch(line, pqWarningRe())) return;
  noteStderrLine(line);
  // Text and line feed go out in one call, so that output of another process does not come between
  // two separate ones.
  std::string text(line);
  text += '\n';
  base::writeAll(out, text);
}

}  // namespace

void filterStderrLines(int in, int out) {
  // Holds the line begun but not yet ended, across reads; a warning split over two chunks is still
  // matched as a whole.
  std::string buf;
  buf.reserve(kFilterStartLineBytes);
  bool passingLongLine = false;  // inside a line too long to filter
  char chunk[65536];
  for (;;) {
    // A false answer leaves the loop as end of input does, so the unfinished line is still put out
    // below.
    if (!base::readableUnlessEnding(in)) break;
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(chunk, static_cast<size_t>(n));
    while (!data.empty()) {
      size_t lf = data.find('\n');
      // "ab\ncd" gives the piece "ab" and leaves "cd", which waits in buf for the next chunk.
      std::string_view piece = data.substr(0, lf == std::string_view::npos ? data.size() : lf);
      data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
      // The start of this line is already out, so the rest must follow unmatched and unnoted until
      // its line feed.
      if (passingLongLine) {
        base::writeAll(out, piece);
        if (lf != std::string_view::npos) {
          base::writeAll(out, "\n");
          passingLongLine = false;
        }
        continue;
      }
      buf.append(piece);
      if (lf != std::string_view::npos) {
        emitLine(out, buf, true);
        // emitLine has taken its own copy, so the buffer can be used again for the next line.
        buf.clear();
      } else if (buf.size() >= kFilterMaxLineBytes) {
        // Sixteen full chunks of 65536 bytes without a line feed reach the limit of 1048576. This
        // bounds the memory one line can take.
        base::writeAll(out, buf);
        buf.clear();
        passingLongLine = true;
      }
    }
  }
  // Input ended inside a long line: the line feed is added so that later output starts on a line
  // of its own.
  if (passingLongLine) {
    base::writeAll(out, "\n");
  } else if (!buf.empty()) {
    emitLine(out, buf, false);
  }
}

void passStderrLines(int in, int out) {
  std::string line;
  char chunk[65536];
  for (;;) {
    if (!base::readableUnlessEnding(in)) break;
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(chunk, static_cast<size_t>(n));
    // Written before it is split, so the output is a byte-for-byte copy; the splitting below
    // serves the notes alone.
    base::writeAll(out, data);
    while (!data.empty()) {
      size_t lf = data.find('\n');
      std::string_view piece = data.substr(0, lf == std::string_view::npos ? data.size() : lf);
      data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
      // The size is tested before appending, so a noted line holds at most 1048575 + 65536 bytes;
      // what comes after that is left out of the note.
      if (line.size() < kFilterMaxLineBytes) line.append(piece.substr(0, kFilterMaxLineBytes));
      if (lf == std::string_view::npos) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      noteStderrLine(line);
      line.clear();
    }
  }
  if (!line.empty()) noteStderrLine(line);
}

stderrSink::stderrSink(base::uniqueFd writeEnd, std::thread filter)
    : writeEnd_(std::move(writeEnd)), filter_(std::move(filter)) {}

stderrSink& stderrSink::operator=(stderrSink&& other) noexcept {
  if (this != &other) {
    // Ends the filter held so far: assigning to a std::thread that is still joinable would
    // terminate the process.
    close();
    writeEnd_ = std::move(other.writeEnd_);
    filter_ = std::move(other.filter_);
  }
  return *this;
}

void stderrSink::close() {
  // Our write end must go before the join: while it is open the filter sees no end of input, and
  // the join could wait forever. A second call finds no thread to join.
  writeEnd_.reset();
  if (filter_.joinable()) filter_.join();
}

stderrSink stderrWriter(bool filterWarnings) {
  const bool dropWarnings = filterWarnings;
  if (!dropWarnings && !outcomeWanted()) return stderrSink();
  auto ends = base::makePipe();
  if (!ends) return stderrSink();  // unfiltered rather than lost
  auto& [readEnd, writeEnd] = *ends;
  // The thread owns the read end and has its own copy of the flag, since this function returns
  // while it still runs.
  std::thread filter([in = std::move(readEnd), dropWarnings]() {
    if (dropWarnings) {
      filterStderrLines(in.get(), STDERR_FILENO);
    } else {
      passStderrLines(in.get(), STDERR_FILENO);
    }
  });
  return stderrSink(std::move(writeEnd), std::move(filter));
}

}  // namespace zembo
