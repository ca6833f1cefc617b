/*
 * Pins down the word classifyOutcome gives a run and the JSON record outcomeLine writes for it.
 * The first test feeds pairs of facts and error through a table, so that the same exit status can
 * be seen to mean different things at different steps. The second compares whole records as text,
 * which fixes key order, escaping and number format as well as the values.
 */
#include "zembo/outcome.h"

#include <gtest/gtest.h>

namespace zembo {
namespace {

// The failure is wrapped as a real step would wrap it, so the cases also show that the child's
// status is still found under the added text.
base::maybeError exited(int code) {
  return base::error::childFailed(base::exitStatus::exited(code)).wrap("copy failed: ");
}

TEST(ClassifyOutcome, NamesTheStepWhereTheRunStopped) {
  struct testCase {
    std::string name;
    outcomeFacts facts;
    base::maybeError failed;
    std::string want;
  };
  // Leaves the end of the run and connectionLost at their defaults; cases about those spell out
  // outcomeFacts themselves.
  const auto remote = [](runStage stage, bool reached, bool denied = false) {
    return outcomeFacts{
        .stage = stage, .hostReached = reached, .remote = true, .permissionDenied = denied};
  };
  // Exit status 255 alone decides nothing: it gives "unreachable" in workDir before contact,
  // "transfer-failed" in a transfer after contact and "command-failed" in the command. A timeout,
  // an interruption or a lost connection takes precedence over the step, and an interruption
  // counts even with no error at all. A refusal is recognised by the flag or by the text in the
  // error.
  const std::vector<testCase> cases = {
      {"success", remote(runStage::command, true), std::nullopt, "ok"},
      {"first contact 255", remote(runStage::workDir, false), exited(255), "unreachable"},
      {"first contact refused", remote(runStage::workDir, false, true), exited(255), "auth"},
      {"refusal in the captured output", remote(runStage::helpers, false),
       base::error::childFailed(base::exitStatus::exited(255))
           .wrap("failed to copy decode-env helper: ", ": u@h: Permission denied (publickey)."),
       "auth"},
      {"transfer is the first contact", remote(runStage::transfer, false), exited(255),
       "unreachable"},
      {"transfer after contact", remote(runStage::transfer, true), exited(255), "transfer-failed"},
      {"far-side tar fails", remote(runStage::transfer, true), exited(2), "transfer-failed"},
      {"command exits 255", remote(runStage::command, true), exited(255), "command-failed"},
      {"command exits 3", remote(runStage::command, true), exited(3), "command-failed"},
      {"command killed", remote(runStage::command, true),
       base::error::childFailed(base::exitStatus::killedBy(9)), "signal"},
      {"ssh cannot start", remote(runStage::command, true), base::error("no ssh"), "error"},
      {"required value missing", remote(runStage::environment, false), base::error("missing"),
       "env-failed"},
      {"before command", remote(runStage::before, false), exited(255), "before-failed"},
      {"project file", remote(runStage::setup, false), base::error("bad yaml"), "error"},
      {"timed out in the command",
       {.stage = runStage::command, .hostReached = true, .remote = true, .end = runEnd::timedOut},
       base::error::withStatus("timed out after 3s", base::exitStatus::exited(124)),
       "timeout"},
      {"interrupted in a value command",
       {.stage = runStage::environment, .end = runEnd::interrupted},
       exited(130),
       "interrupted"},
      {"interrupted during the last cleanup",
       {.stage = runStage::command, .end = runEnd::interrupted},
       std::nullopt,
       "interrupted"},
      {"connection lost in the transfer",
       {.stage = runStage::transfer, .hostReached = true, .remote = true, .connectionLost = true},
       exited(255),
       "connection-lost"},
      {"connection lost in the command",
       {.stage = runStage::command, .hostReached = true, .remote = true, .connectionLost = true},
       exited(255),
       "connection-lost"},
      {"local host exits 255", outcomeFacts{.stage = runStage::helpers, .remote = false},
       exited(255), "transfer-failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyOutcome(c.facts, c.failed), c.want) << c.name;
}

TEST(OutcomeLine, IsOneJsonLineWithStatusAndSignal) {
  // The quote and the newline in the host are escaped, so the record stays on one line. 1.23456 is
  // rounded to 1.235, and no error gives status 0 with a null signal.
  EXPECT_EQ(outcomeLine("o\"neil\n", "ok", std::nullopt, "T", 1.23456, ""),
            "{\"host\":\"o\\\"neil\\n\",\"outcome\":\"ok\",\"seconds\":1.235,\"signal\":null,"
            "\"start\":\"T\",\"status\":0,\"stderr\":\"\"}\n");
  // A child killed by signal 9 reports both the signal and status 255, and zero seconds are
  // written as 0.0.
  EXPECT_EQ(outcomeLine("h", "signal", base::error::childFailed(base::exitStatus::killedBy(9)), "T",
                        0, "x"),
            "{\"host\":\"h\",\"outcome\":\"signal\",\"seconds\":0.0,\"signal\":9,\"start\":\"T\","
            "\"status\":255,\"stderr\":\"x\"}\n");
}

}  // namespace
}  // namespace zembo
