// The outcome lines that the zembo built here writes, read by kestrane's own
// reader: the two programs agree on the variable and on every key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {
namespace {

class OutcomeContract : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/kestrane-contract.XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs zembo on localhost with the outcome file named in its environment;
  // its exit status, its standard error kept out of the test's output.
  base::exitStatus runZembo(const std::string& outcomeFile, const std::vector<std::string>& words) {
    base::command zembo{
        .program = "env",
        .args = {"ZEMBO_OUTCOME_FILE=" + outcomeFile, ZEMBO_PROGRAM, "localhost", "--"},
        .dir = dir_,
        .in = base::stdio::null(),
        .out = base::stdio::capture(),
        .err = base::stdio::capture()};
    zembo.args.insert(zembo.args.end(), words.begin(), words.end());
    auto started = base::child::start(zembo);
    EXPECT_TRUE(started) << started.err().message();
    if (!started) return {};
    auto status = started->wait();
    EXPECT_TRUE(status) << status.err().message();
    return status ? *status : base::exitStatus{};
  }

  std::string dir_;
};

TEST_F(OutcomeContract, KestraneReadsTheLineZemboWrote) {
  struct testCase {
    std::string name;
    std::vector<std::string> command;
    std::string wantOutcome;
    int wantStatus;
    std::optional<int> wantSignal;
    std::string wantStderr;
  };
  // Each command is one word, which zembo hands to a shell.
  const std::vector<testCase> cases = {
      {"ok", {"true"}, "ok", 0, std::nullopt, ""},
      {"failed", {"exit 3"}, "command-failed", 3, std::nullopt, "zembo: exit status 3"},
      {"signal", {"kill -TERM $$"}, "signal", 255, 15, "zembo: signal: terminated"},
  };
  for (const auto& c : cases) {
    const std::string outcomeFile = dir_ + "/" + c.name + ".jsonl";
    base::exitStatus ended = runZembo(outcomeFile, c.command);
    auto hosts = matchOutcomes({"localhost"}, readOutcomeText({.path = outcomeFile}));
    ASSERT_EQ(hosts.size(), 1u) << c.name;
    const hostOutcome& h = hosts[0];
    EXPECT_EQ(h.outcome, c.wantOutcome) << c.name;
    ASSERT_TRUE(h.status) << c.name;
    EXPECT_EQ(*h.status, c.wantStatus) << c.name;
    EXPECT_EQ(*h.status, ended.passOn()) << c.name << ": the line holds zembo's own status";
    EXPECT_EQ(h.signal, c.wantSignal) << c.name;
    EXPECT_EQ(h.stderrLine, c.wantStderr) << c.name;
    EXPECT_EQ(h.start.size(), std::string("2026-01-01T12:00:00.250Z").size()) << c.name;
    ASSERT_TRUE(h.seconds) << c.name;
    EXPECT_GE(*h.seconds, 0) << c.name;
  }
}

}  // namespace
}  // namespace kestrane
