#include "zembo/outcome/stderr_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "zembo/outcome/stderr_sink.h"

namespace {

// Runs the filter over `input` and returns what it writes.
std::string filtered(const std::string& input, zembo::droppedLines drops = {}) {
  auto in = base::makePipe();
  auto out = base::makePipe();
  std::string result;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(out->first.get(), buf, sizeof buf)) > 0) result.append(buf, size_t(n));
  });
  std::thread writer([&, w = std::move(in->second)] { base::writeAll(w.get(), input); });
  zembo::filterStderrLines(
      in->first.get(), out->second.get(), [](std::string_view) {}, drops);
  writer.join();
  out->second.reset();
  reader.join();
  return result;
}

TEST(StderrFilter, DropsWarningLinesOnly) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"** WARNING: connection is not using a post-quantum key exchange algorithm.\n"
       "** This session may be vulnerable to \"store now, decrypt later\" attacks.\n"
       "** The server may need to be upgraded. See https://openssh.com/pq.html\n"
       "real error\n",
       "real error\n"},
      {"Post Quantum kex\nPOST-QUANTUM\npostquantum\nkeep me\n", "keep me\n"},
      {"Store Now Decrypt Later\nsee OPENSSH.COM/PQ.html\nfine\n", "fine\n"},
      {"a ** b\n", "a ** b\n"},
      {"crlf line\r\nlast without lf", "crlf line\nlast without lf\n"},
      {"cr kept at the end\r", "cr kept at the end\r\n"},
      {"\n\nx\n", "\n\nx\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.in;
}

// ssh -t's notice goes only when the filter is told the command ran on a
// terminal, whether or not the warnings go, and only as the whole line.
TEST(StderrFilter, DropsTheNoTerminalNoticeOnlyWhenAsked) {
  const std::string notice =
      "Pseudo-terminal will not be allocated because stdin is not a terminal.\r\n";
  const std::string pq =
      "** WARNING: connection is not using a post-quantum key exchange algorithm.\n";
  struct {
    const char* name;
    zembo::droppedLines drops;
    std::string in, out;
  } cases[] = {
      {"terminal, warnings kept",
       {.quantumWarnings = false, .noTerminalNotice = true},
       notice + pq + "sudo: 1 incorrect password attempt\n",
       pq + "sudo: 1 incorrect password attempt\n"},
      {"terminal, warnings dropped",
       {.quantumWarnings = true, .noTerminalNotice = true},
       pq + notice + "real\n",
       "real\n"},
      {"no terminal",
       {.quantumWarnings = true, .noTerminalNotice = false},
       notice,
       "Pseudo-terminal will not be allocated because stdin is not a terminal.\n"},
      {"part of a line",
       {.quantumWarnings = false, .noTerminalNotice = true},
       "x Pseudo-terminal will not be allocated because stdin is not a terminal.\n",
       "x Pseudo-terminal will not be allocated because stdin is not a terminal.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.in, c.drops), c.out) << c.name;
}

TEST(StderrFilter, LongLinesPassAndInputIsReadToTheEnd) {
  std::string longest(zembo::kFilterMaxLineBytes - 1, 'x');
  EXPECT_EQ(filtered(longest + "\nend\n"), longest + "\nend\n");
  // Over the limit: passed on unfiltered, and everything after it still works.
  std::string huge = "post-quantum " + std::string(3 * zembo::kFilterMaxLineBytes, 'y');
  EXPECT_EQ(filtered(huge + "\n** drop\nafter\n"), huge + "\nafter\n");
  std::string noLineFeeds(10 * zembo::kFilterMaxLineBytes, 'z');
  EXPECT_EQ(filtered(noLineFeeds).size(), noLineFeeds.size() + 1);
}

// What a child writing `lines` to the sink's descriptor leaves on our
// standard error, which is a pipe for the time of the call; the lines the
// sink noted go to *noted when it is given.
std::string throughSink(bool filterWarnings, const std::string& lines,
                        std::vector<std::string>* noted = nullptr) {
  auto captured = base::makePipe();
  const int saved = dup(STDERR_FILENO);
  dup2(captured->second.get(), STDERR_FILENO);
  captured->second.reset();
  {
    zembo::stderrLineNote note;
    if (noted) note = [noted](std::string_view line) { noted->emplace_back(line); };
    auto sink = zembo::stderrWriter(filterWarnings, note);
    base::command child{.program = "sh", .args = {"-c", "printf '%s' \"$1\" >&2", "sh", lines}};
    child.err = base::stdio::fd(sink.fd());
    base::runCommand(child);
    sink.close();
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(captured->first.get(), buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}

TEST(StderrFilter, SinkDropsWarningLinesOnlyWhenAsked) {
  const std::string lines =
      "** WARNING: connection is not using a post-quantum key exchange algorithm.\n"
      "tar: x: Cannot open\n";
  EXPECT_EQ(throughSink(true, lines), "tar: x: Cannot open\n");
  EXPECT_EQ(throughSink(false, lines), lines);
}

// The outcome of a run learns the lines a child wrote, without their line
// ends, whether or not they are filtered; what is shown stays as it was.
TEST(StderrFilter, SinkNotesTheLinesItPasses) {
  const std::string lines =
      "** WARNING: connection is not using a post-quantum key exchange algorithm.\r\n"
      "ssh: connect to host h port 1: Connection refused\r\n"
      "second\n"
      "last without lf";
  for (bool filterWarnings : {true, false}) {
    std::vector<std::string> noted;
    const std::string shown = throughSink(filterWarnings, lines, &noted);
    std::vector<std::string> want = {"ssh: connect to host h port 1: Connection refused", "second",
                                     "last without lf"};
    if (filterWarnings) {
      EXPECT_EQ(shown,
                "ssh: connect to host h port 1: Connection refused\nsecond\nlast without lf\n");
    } else {
      EXPECT_EQ(shown, lines);
      want.insert(want.begin(),
                  "** WARNING: connection is not using a post-quantum key exchange algorithm.");
    }
    EXPECT_EQ(noted, want) << filterWarnings;
  }
}

}  // namespace
