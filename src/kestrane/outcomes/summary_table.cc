// Column widths from the longest cell; control bytes in a cell become "?",
// so that a host's output cannot move the cursor or break the columns.
#include "kestrane/outcomes/summary_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kestrane {

namespace {

using row = std::array<std::string, 5>;

std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = c == '\t' ? ' ' : '?';
  }
  return out;
}

std::string secondsText(const std::optional<double>& seconds) {
  if (!seconds) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", *seconds);
  return buf;
}

row rowOf(const hostOutcome& h) {
  std::string status = h.status ? std::to_string(*h.status) : "-";
  if (h.signal) status += " (signal " + std::to_string(*h.signal) + ")";
  return {printable(h.nameAndTarget()), printable(h.outcome), status, secondsText(h.seconds),
          printable(h.stderrLine)};
}

}  // namespace

// The columns' names, in the first row when there is a host to show.
const row kHeader = {"HOST", "OUTCOME", "STATUS", "SECONDS", "LAST STDERR LINE"};

std::string summaryTable(const std::vector<hostOutcome>& hosts, bool colour) {
  std::vector<row> rows = {kHeader};
  size_t succeeded = 0;
  for (const auto& h : hosts) {
    if (h.succeeded()) {
      ++succeeded;
    } else {
      rows.push_back(rowOf(h));
    }
  }
  std::array<size_t, 5> width{};
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  }
  std::string out;
  if (rows.size() == 1) rows.clear();
  for (size_t at = 0; at < rows.size(); ++at) {
    const row& r = rows[at];
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      std::string cell = r[i];
      if (i + 1 < r.size()) cell.resize(width[i], ' ');
      if (i == 1 && colour && at > 0) cell = "\033[31m" + cell + "\033[0m";
      line += (i ? "  " : "") + cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  std::string count =
      std::to_string(succeeded) + " of " + std::to_string(hosts.size()) + " hosts succeeded";
  out += colour ? "\033[1m" + count + "\033[0m\n" : count + "\n";
  return out;
}

}  // namespace kestrane
