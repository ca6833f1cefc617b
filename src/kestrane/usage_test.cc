// The usage text of the built kestrane keeps the documented lines, each
// unchanged and in their order; lines for kestrane's own options may stand
// between them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"

namespace {

// The order matters, and so do the empty strings, each of which needs a blank line of its own in
// the output.
const std::vector<std::string> kDocumentedLines = {
    "Usage:",
    "  kestrane [zembo-flags] <specifiers...> <script-path> [script-args...]",
    "  kestrane [zembo-flags] <specifiers...> -- <command...>",
    "",
    "Run zembo commands on multiple hosts in parallel.",
    "",
    "Specifiers use Ansible's pattern syntax:",
    "  - \"all\" - every host in the inventory",
    "  - Group name (e.g., proxy) - all hosts in group",
    "  - Hostname (e.g., app1) - single inventory host",
    "  - Pattern (e.g., 'web:&prod') - intersection of groups",
    "  - Literal hostname (e.g., db.example.com) - used as-is if not in inventory",
    "",
    "Options:",
    "  -v, --verbose   Show pattern resolution and host details",
    "  -V, --version   Show version",
    "",
    "All other flags (e.g., --dry-run, --sudo) are passed through to zembo.",
    "",
    "Examples:",
    "  kestrane all -- uname -a",
    "  kestrane proxy ./deploy/install",
    "  kestrane --dry-run proxy website ./deploy/install --verbose",
    "  kestrane 'web:&prod' -- systemctl restart app",
};

std::vector<std::string> helpLines() {
  std::string help;
  base::command kestrane{.program = KESTRANE_PROGRAM, .args = {"--help"}};
  kestrane.err = base::stdio::capture();
  // The help text arrives through the captured error stream, and the command itself must succeed.
  EXPECT_FALSE(base::runCommand(kestrane, nullptr, &help));
  // Checked before the split, because std::getline yields the same last line with or without its
  // newline.
  EXPECT_TRUE(help.ends_with("\n"));
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Usage, KeepsEveryDocumentedLineInOrder) {
  const auto lines = helpLines();
  size_t at = 0;
  for (const auto& line : lines) {
    // Moves on only at a match, so other lines may stand between. A reworded line stops the count
    // there for good, as later documented lines are not tried before it.
    if (at < kDocumentedLines.size() && line == kDocumentedLines[at]) ++at;
  }
  // Has to be an ASSERT: past it the output holds at least one line, which front() and back()
  // need. The message indexes the list only on failure, when at is still below its size.
  ASSERT_EQ(at, kDocumentedLines.size())
      << "missing or reworded: \"" << kDocumentedLines[at] << "\"";
  EXPECT_EQ(lines.front(), "Usage:");
  // Extra lines may not follow the last example.
  EXPECT_EQ(lines.back(), kDocumentedLines.back());
}

}  // namespace
