// The line filter; the warning pattern stays here.
#include "zembo/outcome/stderr_filter.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/child_registry.h"
#include "base/process.h"

namespace zembo {

namespace {

// "(?i)" and the four warning patterns.
const re2::RE2& pqWarningRe() {
  // "(?i)" covers all alternatives, but "^" belongs to the first alone: "a ** b" passes, while
  // "see OPENSSH.COM/PQ.html" is dropped.
  static const re2::RE2 re(
      R"((?i)^\*\*|post[- ]?quantum|store now,? decrypt later|openssh\.com/pq)");
  return re;
}

// Compiled before main runs.
[[maybe_unused]] const re2::RE2& kCompiledAtStartup = pqWarningRe();

constexpr std::string_view kNoTerminalNotice =
    "Pseudo-terminal will not be allocated because stdin is not a terminal.";

bool dropped(std::string_view line, droppedLines drops) {
  // Compares the whole line, so the same words inside a longer line pass.
  if (drops.noTerminalNotice && line == kNoTerminalNotice) return true;
  return drops.quantumWarnings && re2::RE2::PartialMatch(line, pqWarningRe());
}

// A carriage return goes only together with the line feed after it.
void emitLine(int out, std::string_view line, bool endedByLineFeed,
              const std::function<void(std::string_view)>& noteLine, droppedLines drops) {
  // Must come before the check below: with its "\r" still on, ssh's notice would not equal the
  // constant.
  if (endedByLineFeed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (dropped(line, drops)) return;
  noteLine(line);
  // Text and line feed are joined first so that they go out together, not split by another writer
  // between two calls.
  std::string text(line);
  text += '\n';
  base::writeAll(out, text);
}

}  // namespace

void readLinePieces(int in, const std::function<void(std::string_view)>& chunk,
                    const std::function<void(std::string_view piece, bool ended)>& piece) {
  char buf[65536];
  for (;;) {
    if (!base::readableUnlessEnding(in)) break;
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just as the end of the input does.
    if (n <= 0) break;
    std::string_view data(buf, static_cast<size_t>(n));
    if (chunk) chunk(data);
    while (!data.empty()) {
      size_t lf = data.find('\n');
      const bool ended = lf != std::string_view::npos;
      // "a\nb" gives ("a", true) and ("b", false). The views point into `buf` and hold only until
      // the callback returns.
      piece(data.substr(0, ended ? lf : data.size()), ended);
      data.remove_prefix(ended ? lf + 1 : data.size());
    }
  }
}

void filterStderrLines(int in, int out, const std::function<void(std::string_view)>& noteLine,
                       droppedLines drops) {
  std::string buf;
  buf.reserve(kFilterStartLineBytes);
  bool passingLongLine = false;  // inside a line too long to filter
  readLinePieces(in, nullptr, [&](std::string_view piece, bool ended) {
    // The start of this line is already written, so the rest follows unfiltered and is not noted.
    if (passingLongLine) {
      base::writeAll(out, piece);
      if (ended) {
        base::writeAll(out, "\n");
        passingLongLine = false;
      }
      return;
    }
    buf.append(piece);
    if (ended) {
      emitLine(out, buf, true, noteLine, drops);
      buf.clear();
    } else if (buf.size() >= kFilterMaxLineBytes) {
      // Tested only while the line is still open; a line feed in the same piece sends it through
      // the filter instead.
      base::writeAll(out, buf);
      buf.clear();
      passingLongLine = true;
    }
  });
  if (passingLongLine) {
    base::writeAll(out, "\n");
  } else if (!buf.empty()) {
    // `false` keeps a final "\r", as no line feed came after it.
    emitLine(out, buf, false, noteLine, drops);
  }
}

}  // namespace zembo
