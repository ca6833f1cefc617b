#include "kestrane/dispatch/job_capture.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

TEST(JobCapture, TheRedirectionsKeepEachStreamApartAndQuoteThePaths) {
  EXPECT_EQ(captureCommand("zembo w -- x", {}, "w", 3), "zembo w -- x");
  EXPECT_EQ(captureCommand("zembo w -- x", {.gatherDir = "/t/k"}, "w", 3),
            "zembo w -- x >/t/k/g-3.out 2>/t/k/g-3.err");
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
