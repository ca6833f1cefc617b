#include "kestrane/dispatch/job_capture.h"

#include <gtest/gtest.h>

#include "kestrane/dispatch/dispatch_plan.h"

namespace kestrane {
namespace {

TEST(JobCapture, EachStreamGoesThroughItsOwnWriterAndZemboDoesNotGetTheDirectory) {
  EXPECT_EQ(captureCommand("zembo w -- x", {.writer = "/k"}, "w", 3), "zembo w -- x");
  EXPECT_EQ(captureCommand("zembo w -- x", {.writer = "/k", .gatherDir = "/t/k"}, "w", 3),
            "( ( zembo w -- x 2>&1 1>&3 3>&- | /k --internal-stream-copy - w .err /t/k/g-3.err; "
            "exit \"${PIPESTATUS[0]}\" ) 3>&1 | /k --internal-stream-copy - w .out /t/k/g-3.out; "
            "exit \"${PIPESTATUS[0]}\" )");
  EXPECT_EQ(captureCommand("zembo w -- x", {.writer = "/my k", .outputDirFd = 5}, "$'w 1'", 0),
            "( ( zembo w -- x 2>&1 1>&3 3>&- 5<&- | $'/my k' --internal-stream-copy 5 $'w 1' .err "
            "- >&2; exit \"${PIPESTATUS[0]}\" ) 3>&1 | $'/my k' --internal-stream-copy 5 $'w 1' "
            ".out -; exit \"${PIPESTATUS[0]}\" )");
  EXPECT_EQ(captureCommand("z", {.writer = "k", .outputDirFd = 4, .gatherDir = "/t"}, "w", 1),
            "( ( z 2>&1 1>&3 3>&- 4<&- | k --internal-stream-copy 4 w .err /t/g-1.err; "
            "exit \"${PIPESTATUS[0]}\" ) 3>&1 | k --internal-stream-copy 4 w .out /t/g-1.out; "
            "exit \"${PIPESTATUS[0]}\" )");
}

// Copies alone keep the shared form: parallel still tags every line, and the
// writers take the target from its placeholder.
TEST(JobCapture, CopiesKeepTheSharedFormAndGatheringTakesThePerHostForm) {
  std::vector<hostInfo> hosts = {{.resolved = "web1"}, {.resolved = "web2"}};
  outputCapture copies{.writer = "/k", .outputDirFd = 5};
  parallelPlan plan = planDispatch(hosts, {}, {"--", "id"}, {.capture = &copies});
  EXPECT_FALSE(plan.perHost);
  std::string args;
  for (const auto& a : plan.args) args += "[" + a + "]";
  EXPECT_EQ(args,
            "[--will-cite][--tag][( ( ][zembo][{}][--][id][ 2>&1 1>&3 3>&- 5<&- | /k "
            "--internal-stream-copy 5 {} .err - >&2; exit \"${PIPESTATUS[0]}\" ) 3>&1 | /k "
            "--internal-stream-copy 5 {} .out -; exit \"${PIPESTATUS[0]}\" )][:::][web1][web2]");
  outputCapture gathers{.writer = "/k", .outputDirFd = 5, .gatherDir = "/t"};
  plan = planDispatch(hosts, {}, {"--", "id"}, {.capture = &gathers});
  EXPECT_TRUE(plan.perHost);
  EXPECT_EQ(plan.input.find("==="), std::string::npos);
  EXPECT_NE(plan.input.find("/t/g-1.out"), std::string::npos);
}

}  // namespace
}  // namespace kestrane
