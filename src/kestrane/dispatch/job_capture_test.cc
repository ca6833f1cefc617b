#include "kestrane/dispatch/job_capture.h"

#include <gtest/gtest.h>

#include "kestrane/dispatch/dispatch_plan.h"

namespace kestrane {
namespace {

TEST(JobCapture, EachStreamGoesThroughItsOwnWriterAndZemboDoesNotGetTheDirectory) {
  EXPECT_EQ(captureCommand("zembo w -- x", {.writer = "/k"}, "w", 3), "zembo w -- x");
  EXPECT_EQ(captureCommand("zembo w -- x", {.writer = "/k", .gatherDir = "/t/k"}, "w", 3),
            "( ( zembo w -- x 2>&1 1>&3 3>&- | /k --internal-stream-copy - - .err /t/k/g-3.err; "
            "exit \"${PIPESTATUS[0]}\" ) 3>&1 | /k --internal-stream-copy - - .out /t/k/g-3.out; "
            "exit \"${PIPESTATUS[0]}\" )");
  // For --junit alone: the heads are kept and the streams pass on as well.
  EXPECT_EQ(
      captureCommand("zembo w -- x", {.writer = "/k", .keepDir = "/t/my k"}, "w", 2),
      "( ( zembo w -- x 2>&1 1>&3 3>&- | /k --internal-stream-copy - - .err $'/t/my k/g-'2.err "
      "pass >&2; exit \"${PIPESTATUS[0]}\" ) 3>&1 | /k --internal-stream-copy - - .out "
      "$'/t/my k/g-'2.out pass; exit \"${PIPESTATUS[0]}\" )");
  EXPECT_EQ(captureCommand("zembo w -- x", {.writer = "/my k", .outputDirFd = 5}, "$'w 1'", 0),
            "( ( zembo w -- x 2>&1 1>&3 3>&- 5<&- | $'/my k' --internal-stream-copy 5 $'w 1' .err "
            "- >&2; exit \"${PIPESTATUS[0]}\" ) 3>&1 | $'/my k' --internal-stream-copy 5 $'w 1' "
            ".out -; exit \"${PIPESTATUS[0]}\" )");
  EXPECT_EQ(captureCommand("z", {.writer = "k", .outputDirFd = 4, .gatherDir = "/t"}, "w", 1),
            "( ( z 2>&1 1>&3 3>&- 4<&- | k --internal-stream-copy 4 w .err /t/g-1.err; "
            "exit \"${PIPESTATUS[0]}\" ) 3>&1 | k --internal-stream-copy 4 w .out /t/g-1.out; "
            "exit \"${PIPESTATUS[0]}\" )");
}

// Copies alone keep the shared form: parallel still tags every line with the
// target, and the writers take the name of the host's files as a second
// argument of the job, its inventory name made safe.
TEST(JobCapture, CopiesKeepTheSharedFormAndGatheringTakesThePerHostForm) {
  std::vector<hostInfo> hosts = {{.resolved = "10.0.0.1", .name = "web/1"}, {.resolved = "web2"}};
  outputCapture copies{.writer = "/k", .outputDirFd = 5};
  parallelPlan plan = planDispatch(hosts, {}, {"--", "id"}, {.capture = &copies});
  EXPECT_FALSE(plan.perHost);
  std::string args;
  for (const auto& a : plan.args) args += "[" + a + "]";
  EXPECT_EQ(args,
            "[--will-cite][--tagstring][{1}][( ( ][zembo][{1}][--][id][ 2>&1 1>&3 3>&- 5<&- | /k "
            "--internal-stream-copy 5 {2} .err - >&2; exit \"${PIPESTATUS[0]}\" ) 3>&1 | /k "
            "--internal-stream-copy 5 {2} .out -; exit \"${PIPESTATUS[0]}\" )][:::][10.0.0.1][web2]"
            "[:::+][web%2F1][web2]");
  ASSERT_EQ(plan.jobBytes.size(), 2u);
  EXPECT_GT(plan.jobBytes[0], plan.jobBytes[1]);
  outputCapture gathers{.writer = "/k", .outputDirFd = 5, .gatherDir = "/t"};
  plan = planDispatch(hosts, {}, {"--", "id"}, {.capture = &gathers});
  EXPECT_TRUE(plan.perHost);
  EXPECT_EQ(plan.input.find("==="), std::string::npos);
  EXPECT_NE(plan.input.find("/t/g-1.out"), std::string::npos);
  EXPECT_NE(plan.input.find("--internal-stream-copy 5 web%2F1 .out"), std::string::npos);
}

// JUnit alone keeps the shared form too: the job's position in the fleet is
// an argument of its own, from the stage's first position on; with copies
// it comes after the name of the files.
TEST(JobCapture, KeptHeadsKeepTheSharedFormWithThePositionOfEachJob) {
  std::vector<hostInfo> hosts = {{.resolved = "web1"}, {.resolved = "web2"}};
  outputCapture keeps{.writer = "/k", .keepDir = "/t"};
  parallelPlan plan = planDispatch(hosts, {}, {"--", "id"}, {.firstIndex = 4, .capture = &keeps});
  EXPECT_FALSE(plan.perHost);
  std::string args;
  for (const auto& a : plan.args) args += "[" + a + "]";
  EXPECT_EQ(args,
            "[--will-cite][--tagstring][{1}][( ( ][zembo][{1}][--][id][ 2>&1 1>&3 3>&- | /k "
            "--internal-stream-copy - - .err /t/g-{2}.err pass >&2; exit \"${PIPESTATUS[0]}\" ) "
            "3>&1 | /k --internal-stream-copy - - .out /t/g-{2}.out pass; exit "
            "\"${PIPESTATUS[0]}\" )][:::][web1][web2][:::+][4][5]");
  outputCapture both{.writer = "/k", .outputDirFd = 5, .keepDir = "/t"};
  plan = planDispatch(hosts, {}, {"--", "id"}, {.capture = &both});
  args.clear();
  for (const auto& a : plan.args) args += "[" + a + "]";
  EXPECT_NE(args.find("--internal-stream-copy 5 {2} .out /t/g-{3}.out pass;"), std::string::npos)
      << args;
  EXPECT_NE(args.find("[:::][web1][web2][:::+][web1][web2][:::+][0][1]"), std::string::npos)
      << args;
}

// Too many hosts for one command line: the targets and the names of their
// files come from two files of NUL-ended records, side by side.
TEST(JobCapture, ManyCopiesReadTheirTargetsAndNamesFromFiles) {
  std::vector<hostInfo> hosts;
  // 200,000 hosts pass every exec limit the kernel grants.
  for (int i = 0; i < 200000; ++i) {
    hosts.push_back({.resolved = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                     .name = "host-" + std::to_string(i)});
  }
  outputCapture copies{.writer = "/k", .outputDirFd = 5};
  parallelPlan plan = planDispatch(hosts, {}, {"--", "id"}, {.capture = &copies});
  ASSERT_TRUE(plan.readsFiles());
  EXPECT_TRUE(plan.input.empty());
  EXPECT_EQ(plan.args[1], "--null");
  const char nul = '\0';
  EXPECT_EQ(plan.liveTargets.substr(0, 18), std::string("10.1.0.0") + nul + "10.1.0.1" + nul);
  EXPECT_EQ(plan.liveLines.substr(0, 14), std::string("host-0") + nul + "host-1" + nul);
  EXPECT_NE(plan.args.back().find("{2} .out"), std::string::npos);
}

}  // namespace
}  // namespace kestrane
