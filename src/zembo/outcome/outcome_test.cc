/*
 * Checks the outcome code from the inside out: the word chosen for a set of facts, the exact JSON
 * text, the job number from the environment, and the facts a runRecord gathers. The first two use
 * plain values, so no child or ssh is started. The job test changes the process's environment and
 * removes its variables at the end. The record test depends on the order of enterStage and the
 * noted lines, because the same text means different things before and after the first contact.
 */
#include "zembo/outcome/outcome.h"

#include <stdlib.h>

#include "base/outcome_contract.h"

#include <gtest/gtest.h>

namespace zembo {
namespace {

// An error with a child's exit status and a prefix on its message, as a step would hand it on; the
// status must survive the wrapping.
base::maybeError exited(int code) {
  return base::error::childFailed(base::exitStatus::exited(code)).wrap("copy failed: ");
}

// Many cases share exit code 255 and differ only in the facts around it, which is what decides
// between "unreachable", "auth", "connection-lost" and the step's own name.
TEST(ClassifyOutcome, NamesTheStepWhereTheRunStopped) {
  struct testCase {
    std::string name;
    outcomeFacts facts;
    // std::nullopt stands for a run without an error.
    base::maybeError failed;
    std::string want;
  };
  // Facts of a run through ssh that was neither stopped from outside nor cut off; cases needing
  // `end` or `connectionLost` write their facts out.
  const auto remote = [](runStage stage, bool reached, bool denied = false) {
    return outcomeFacts{
        .stage = stage, .hostReached = reached, .remote = true, .permissionDenied = denied};
  };
  // The refusal is covered both ways: as a noted fact, and as text in the message of a failed
  // helper copy with `permissionDenied` still false. The last case leaves `remote` false, so 255
  // on a first host step is an ordinary "transfer-failed".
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
  // The case's name goes into the failure text, since the loop gives all cases the same source
  // line.
  for (const auto& c : cases) EXPECT_EQ(classifyOutcome(c.facts, c.failed), c.want) << c.name;
}

TEST(OutcomeLine, IsOneJsonLineWithStatusAndSignal) {
  // A quote and a line feed in the host name must come out escaped, or the record would no longer
  // be one line. The keys are expected in alphabetical order.
  EXPECT_EQ(outcomeLine("o\"neil\n", "ok", std::nullopt, "T", 1.23456, ""),
            "{\"host\":\"o\\\"neil\\n\",\"outcome\":\"ok\",\"seconds\":1.235,\"signal\":null,"
            "\"start\":\"T\",\"status\":0,\"stderr\":\"\"}\n");
  // A killed child fills both fields: the signal's number 9, and 255 as the status passed on.
  EXPECT_EQ(outcomeLine("h", "signal", base::error::childFailed(base::exitStatus::killedBy(9)), "T",
                        0, "x"),
            "{\"host\":\"h\",\"outcome\":\"signal\",\"seconds\":0.0,\"signal\":9,\"start\":\"T\","
            "\"status\":255,\"stderr\":\"x\"}\n");
  // The last line of a captured ssh message keeps its carriage return.
  EXPECT_EQ(outcomeLine("h", "unreachable", base::error("e"), "T", 0,
                        "zembo: failed: ssh: connect to host h port 1: Connection refused\r\r\n"),
            "{\"host\":\"h\",\"outcome\":\"unreachable\",\"seconds\":0.0,\"signal\":null,"
            "\"start\":\"T\",\"status\":1,\"stderr\":\"zembo: failed: ssh: connect to host h port "
            "1: Connection refused\"}\n");
}

TEST(OutcomeLine, CarriesTheJobNumberOnlyWhereTheCallerNamesItsVariable) {
  // Without the last argument the "job" key is absent altogether, not null, as the expectations in
  // the test above show.
  EXPECT_EQ(outcomeLine("h", "ok", std::nullopt, "T", 0, "", 7),
            "{\"host\":\"h\",\"job\":7,\"outcome\":\"ok\",\"seconds\":0.0,\"signal\":null,"
            "\"start\":\"T\",\"status\":0,\"stderr\":\"\"}\n");
  struct testCase {
    const char* name;   // ZEMBO_OUTCOME_JOB; null: unset
    const char* value;  // the variable it names; null: unset
    std::optional<unsigned long> want;
  };
  // The number with twenty digits must give nothing instead of an exception from the conversion.
  // An empty name counts as unset, even though the other variable holds a valid 3.
  const std::vector<testCase> cases = {
      {nullptr, "3", std::nullopt},
      {"ZEMBO_TEST_SEQ", nullptr, std::nullopt},
      {"ZEMBO_TEST_SEQ", "3", 3},
      {"ZEMBO_TEST_SEQ", "", std::nullopt},
      {"ZEMBO_TEST_SEQ", "3x", std::nullopt},
      {"ZEMBO_TEST_SEQ", "-3", std::nullopt},
      {"ZEMBO_TEST_SEQ", "99999999999999999999", std::nullopt},
      {"", "3", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both variables are set or removed in every round, so no case sees what the one before it
    // left. This works because outcomeJob reads the environment at each call, unlike
    // outcomeFilePath, which keeps its first answer.
    if (c.name)
      setenv(base::kOutcomeJobVariable, c.name, 1);
    else
      unsetenv(base::kOutcomeJobVariable);
    if (c.value)
      setenv("ZEMBO_TEST_SEQ", c.value, 1);
    else
      unsetenv("ZEMBO_TEST_SEQ");
    EXPECT_EQ(outcomeJob(), c.want)
        << (c.name ? c.name : "(unset)") << " " << (c.value ? c.value : "");
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last
  // case's values.
  unsetenv(base::kOutcomeJobVariable);
  unsetenv("ZEMBO_TEST_SEQ");
}

// The facts a run's steps leave in its record: the host counts as reached
// once a host step is left, ssh's refusal counts only before that, and the
// last line kept is the last one that is not blank.
TEST(RunRecord, KeepsWhatTheStepsNoted) {
  runRecord record(true);
  record.noteRemote(true);
  record.enterStage(runStage::environment);
  // The step left here is `environment`, which does not touch the host, so entering `workDir`
  // proves no contact yet.
  record.enterStage(runStage::workDir);
  EXPECT_FALSE(record.hostWasReached());
  auto note = record.stderrLineNote();
  ASSERT_TRUE(note);
  // Arrives during the first host step with the host not yet reached, the one state in which a
  // refusal is noted.
  note("web1: Permission denied (publickey).");
  // Spaces, tabs and carriage returns alone count as blank, so the refusal stays the last line.
  note(" \t\r");
  EXPECT_TRUE(record.facts().permissionDenied);
  EXPECT_EQ(record.lastStderrLine(), "web1: Permission denied (publickey).");
  // Leaving `workDir` is what marks the host as reached; the refusal noted earlier is not taken
  // back.
  record.enterStage(runStage::transfer);
  EXPECT_TRUE(record.hostWasReached());
  record.noteConnectionLost();
  record.noteRunEnd(runEnd::interrupted);
  const outcomeFacts facts = record.facts();
  EXPECT_EQ(facts.stage, runStage::transfer);
  EXPECT_TRUE(facts.remote && facts.hostReached && facts.connectionLost);
  EXPECT_EQ(facts.end, runEnd::interrupted);

  // After the first contact a refusal is the command's own text.
  runRecord later(true);
  // Going from one host step to the next sets `hostReached`, so the same words are now kept as the
  // last line but not taken for ssh's refusal.
  later.enterStage(runStage::workDir);
  later.enterStage(runStage::command);
  later.stderrLineNote()("Permission denied");
  EXPECT_FALSE(later.facts().permissionDenied);
  EXPECT_EQ(later.lastStderrLine(), "Permission denied");

  // Without an outcome file nothing is copied or kept.
  runRecord unwatched(false);
  // An empty function lets a sink see that it has nothing to note; a direct call to noteStderrLine
  // is ignored as well.
  EXPECT_FALSE(unwatched.stderrLineNote());
  unwatched.noteStderrLine("x");
  EXPECT_EQ(unwatched.lastStderrLine(), "");
}

}  // namespace
}  // namespace zembo
