/*
 * Checks the file name that safeFileName makes of a target and the exact shell text captureCommand
 * builds around a job, comparing strings without running any command.
 */
#include "kestrane/job_capture.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrane {
namespace {

TEST(JobCapture, SafeFileNamesEscapeSlashesControlBytesAndTheEscapeItself) {
  EXPECT_EQ(safeFileName("web1"), "web1");
  EXPECT_EQ(safeFileName("deploy@10.0.0.1"), "deploy@10.0.0.1");
  EXPECT_EQ(safeFileName("a/b"), "a%2Fb");
  EXPECT_EQ(safeFileName("../x"), "..%2Fx");
  // The explicit length of 5 counts the newline and both control bytes.
  EXPECT_EQ(safeFileName(std::string("n\nl\x01\x7f", 5)), "n%0Al%01%7F");
  EXPECT_EQ(safeFileName("50%"), "50%25");
  // Two targets never share a file.
  std::set<std::string> names;
  // Escaping the percent sign turns "a%2Fb" into "a%252Fb", so it cannot meet "a/b", which becomes
  // "a%2Fb".
  for (const char* t : {"a/b", "a%2Fb", "a%252Fb", "a_b"}) names.insert(safeFileName(t));
  EXPECT_EQ(names.size(), 4u);
}

TEST(JobCapture, TheRedirectionsKeepEachStreamApartAndQuoteThePaths) {
  EXPECT_EQ(captureCommand("zembo w -- x", {}, "w", 3), "zembo w -- x");
  EXPECT_EQ(captureCommand("zembo w -- x", {.gatherDir = "/t/k"}, "w", 3),
            "zembo w -- x >/t/k/g-3.out 2>/t/k/g-3.err");
  // Descriptor 3 carries standard output past the tee on standard error, and PIPESTATUS[0] keeps
  // the job's exit status instead of tee's.
  EXPECT_EQ(captureCommand("zembo w -- x", {.outputDir = "my out"}, "w/1", 0),
            "( ( zembo w -- x 2>&1 1>&3 3>&- | tee -- $'my out/w%2F1.err' >&2; "
            "exit \"${PIPESTATUS[0]}\" ) 3>&1 | tee -- $'my out/w%2F1.out'; "
            "exit \"${PIPESTATUS[0]}\" )");
  EXPECT_EQ(captureCommand("z", {.outputDir = "d", .gatherDir = "/t"}, "w", 1),
            "( ( z 2>&1 1>&3 3>&- | tee -- d/w.err >/t/g-1.err; exit \"${PIPESTATUS[0]}\" ) "
            "3>&1 | tee -- d/w.out >/t/g-1.out; exit \"${PIPESTATUS[0]}\" )");
}

}  // namespace
}  // namespace kestrane
