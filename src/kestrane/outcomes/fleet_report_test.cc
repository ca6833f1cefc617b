/*
 * Feeds hand-written outcome lines through matchOutcomes and checks the host records, then what is
 * built from them: the summary table, the progress text, the JSON report and the retry list. The
 * report tests go the whole way round, from records to JSON to a file on disk and back through
 * readRetryList. The tests share only the constant kOutcomes. Those that need files make them in
 * the test temp directory, with the process id in the name so that concurrent runs do not collide,
 * and remove them again.
 */
#include "kestrane/outcomes/fleet_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kestrane/outcomes/progress_line.h"
#include "kestrane/outcomes/summary_table.h"

namespace kestrane {
namespace {

// Three outcome lines and one that is not JSON. None has a job number, so each is matched by its
// target. The db1 text carries a tab and an escape character, the o'neil line has no stderr key,
// and only web1 has a start time.
const char* kOutcomes =
    "{\"host\":\"web1\",\"outcome\":\"ok\",\"status\":0,\"signal\":null,\"seconds\":1.5,"
    "\"start\":\"2026-01-01T00:00:00.000Z\",\"stderr\":\"\"}\n"
    "not json\n"
    "{\"host\":\"db1\",\"outcome\":\"command-failed\",\"status\":3,\"signal\":null,"
    "\"seconds\":0.25,\"stderr\":\"E: disk\\tfull\\u001b[2J\"}\n"
    "{\"host\":\"o'neil\",\"outcome\":\"signal\",\"status\":255,\"signal\":9,\"seconds\":2}\n";

TEST(MatchOutcomes, FollowsTheTargetsAndMarksMissingOnes) {
  // The targets are in another order than the lines, and "gone" has no line, so a result that
  // followed the text instead of the targets would fail here.
  auto hosts = matchOutcomes({"db1", "gone", "web1", "o'neil"}, kOutcomes);
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[0].outcome, "command-failed");
  EXPECT_EQ(*hosts[0].status, 3);
  EXPECT_EQ(hosts[1].outcome, "no-outcome");
  EXPECT_FALSE(hosts[1].status);
  EXPECT_TRUE(hosts[2].succeeded());
  EXPECT_EQ(hosts[2].start, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(*hosts[3].signal, 9);

  outcomeCounts counts = countOutcomes(kOutcomes);
  EXPECT_EQ(counts.done, 3u);
  // Two, though three of the four hosts below did not succeed: countOutcomes sees only the text,
  // and "gone" has no line in it.
  EXPECT_EQ(counts.failed, 2u);

  // Hosts that succeeded get no row, so web1 appears only in the closing count. The tab in the db1
  // text comes out as a space and the escape character as "?", which keeps the row on one line;
  // 0.25 seconds is shown as 0.2.
  EXPECT_EQ(summaryTable(hosts, false),
            "HOST    OUTCOME         STATUS          SECONDS  LAST STDERR LINE\n"
            "db1     command-failed  3               0.2      E: disk full?[2J\n"
            "gone    no-outcome      -               -\n"
            "o'neil  signal          255 (signal 9)  2.0\n"
            "1 of 4 hosts succeeded\n");
}

// A host whose zembo wrote twice (a retried job, a nested zembo reporting
// the same host) is what its last line says.
TEST(MatchOutcomes, TheLastLineOfAHostCounts) {
  // The two hosts change in opposite directions, web1 from failed to ok and db1 from ok to failed,
  // so neither "first line wins" nor "a failure sticks" would pass.
  const std::string text =
      "{\"host\":\"web1\",\"outcome\":\"connect-failed\",\"status\":255}\n"
      "{\"host\":\"db1\",\"outcome\":\"ok\",\"status\":0}\n"
      "{\"host\":\"web1\",\"outcome\":\"ok\",\"status\":0,\"seconds\":2}\n"
      "{\"host\":\"db1\",\"outcome\":\"command-failed\",\"status\":4}\n";
  auto hosts = matchOutcomes({"web1", "db1"}, text);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_TRUE(hosts[0].succeeded());
  EXPECT_EQ(*hosts[0].status, 0);
  EXPECT_EQ(*hosts[0].seconds, 2);
  EXPECT_EQ(hosts[1].outcome, "command-failed");
  EXPECT_EQ(*hosts[1].status, 4);
}

// An outcome line from a worker is someone else's text: a word outside the
// known ones is no outcome, and nothing of the line reaches the terminal raw.
TEST(MatchOutcomes, TakesOnlyTheKnownWordsAndShowsEveryTextEscaped) {
  const std::string text =
      "{\"host\":\"a\",\"outcome\":\"\\u001b]0;owned\\u0007\",\"status\":1,"
      "\"stderr\":\"x\\u001b[2Jy\"}\n"
      "{\"host\":\"b\",\"outcome\":\"OK\"}\n"
      "{\"host\":\"c\",\"outcome\":\"timeout\"}\n"
      "{\"host\":\"d\",\"outcome\":\"not-started\"}\n";
  auto hosts = matchOutcomes({"a", "b", "c", "d"}, text);
  // Words are matched exactly: the escape sequence of "a" and the upper-case "OK" of "b" both
  // leave the default outcome. The other fields of such a line are still kept, as the stderr text
  // of "a" in the table shows.
  EXPECT_EQ(hosts[0].outcome, "no-outcome");
  EXPECT_EQ(hosts[1].outcome, "no-outcome");
  EXPECT_EQ(hosts[2].outcome, "timeout");
  EXPECT_EQ(hosts[3].outcome, "not-started");
  std::string table = summaryTable(hosts, false);
  EXPECT_EQ(table.find_first_of("\x1b\x07"), std::string::npos) << table;
  EXPECT_NE(table.find("x?[2Jy"), std::string::npos) << table;
}

// A worker may send back a FIFO or a link to a device as its job's file.
TEST(ReadOutcomeText, ReadsOnlyRegularJobFiles) {
  std::string dir = ::testing::TempDir() + "/outcomes-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Opening a FIFO to read blocks while nobody writes to it, and /dev/zero never ends, so a reader
  // that did not check the file type would hang or read without end.
  ASSERT_EQ(mkfifo((dir + "/o-1").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/o-2").c_str()), 0);
  std::ofstream(dir + "/o-3") << "{\"host\":\"c\",\"outcome\":\"ok\"}\n";
  // Job numbers count from 1 and positions from 0, so o-3 is announced as position 2. The two
  // irregular files leave no mark either.
  EXPECT_EQ(readOutcomeText({.path = dir, .perJob = true}),
            "{\"position\":2}\n{\"host\":\"c\",\"outcome\":\"ok\"}\n");
  // rmdir removes only an empty directory, so the entries go first.
  for (const char* name : {"/o-1", "/o-2", "/o-3"}) unlink((dir + name).c_str());
  rmdir(dir.c_str());
}

// A run stopped before every host started: hosts without a line were never
// started; the new classes zembo writes show as they are, in the summary, the
// report and the status line.
TEST(MatchOutcomes, AStoppedRunTellsHostsNotStartedFromTheOnesItEnded) {
  const std::string text =
      "{\"host\":\"web1\",\"outcome\":\"ok\",\"status\":0,\"seconds\":1}\n"
      "{\"host\":\"web2\",\"outcome\":\"interrupted\",\"status\":130,\"seconds\":2}\n"
      "{\"host\":\"db1\",\"outcome\":\"timeout\",\"status\":124,\"seconds\":3}\n"
      "{\"host\":\"db2\",\"outcome\":\"connection-lost\",\"status\":255,\"seconds\":4}\n"
      "{\"host\":\"mute\",\"outcome\":\"unreachable\",\"status\":255,\"seconds\":10,"
      "\"stderr\":\"connection to mute timed out after 10 s\"}\n";
  const std::vector<std::string> targets = {"web1", "web2", "db1", "db2", "mute", "late"};

  EXPECT_EQ(missingOutcome(false), "no-outcome");
  EXPECT_EQ(missingOutcome(true), "not-started");
  // "late" is the sixth target and the only one without a line; the same text gives it either
  // outcome, depending on the stoppedEarly argument alone.
  EXPECT_EQ(matchOutcomes(targets, text)[5].outcome, "no-outcome");
  auto hosts = matchOutcomes(targets, text, true);
  EXPECT_EQ(hosts[5].outcome, "not-started");
  EXPECT_EQ(summaryTable(hosts, false),
            "HOST  OUTCOME          STATUS  SECONDS  LAST STDERR LINE\n"
            "web2  interrupted      130     2.0\n"
            "db1   timeout          124     3.0\n"
            "db2   connection-lost  255     4.0\n"
            "mute  unreachable      255     10.0     connection to mute timed out after 10 s\n"
            "late  not-started      -       -\n"
            "1 of 6 hosts succeeded\n");

  std::string report = reportJson({.pattern = "all"}, hosts);
  for (const char* word : {"interrupted", "timeout", "connection-lost", "not-started"}) {
    EXPECT_NE(report.find("\"outcome\": \"" + std::string(word) + "\""), std::string::npos) << word;
  }
  // One more than countOutcomes finds in the text below: the report counts host records, and
  // "late" has a record but no line.
  EXPECT_NE(report.find("\"failed\": 5"), std::string::npos);

  outcomeCounts counts = countOutcomes(text);
  EXPECT_EQ(counts.failed, 4u);
  // The arguments are done, total, failed, running, seconds and the failures by outcome. The
  // outcomes come in alphabetical order, the order of the std::map that holds them.
  EXPECT_EQ(progressText(counts.done, 6, counts.failed, 0, 12, counts.failedBy),
            "[kestrane] 5/6 done, 4 failed (1 connection-lost, 1 interrupted, 1 timeout, "
            "1 unreachable), 0 running, 12s");
  // Without failures there is no breakdown in parentheses.
  EXPECT_EQ(progressText(1, 6, 0, 5, 3), "[kestrane] 1/6 done, 0 failed, 5 running, 3s");
}

// --retry runs every host that was not "ok", those never started among them.
TEST(RetryList, TakesHostsThatNeverStarted) {
  auto hosts = matchOutcomes({"web1", "late"}, kOutcomes, true);
  std::string path = ::testing::TempDir() + "/report-late-" + std::to_string(getpid()) + ".json";
  // The stream is a temporary, closed at the end of this statement, so the whole report is on disk
  // before it is read back.
  std::ofstream(path) << reportJson({.pattern = "all"}, hosts);
  auto list = readRetryList(path);
  unlink(path.c_str());
  ASSERT_TRUE(list) << list.err().message();
  EXPECT_EQ(list->failedNames, (std::set<std::string>{"late"}));
}

TEST(RetryList, ReadsBackTheFailedTargetsOfAReport) {
  auto hosts = matchOutcomes({"db1", "gone", "web1"}, kOutcomes);
  std::string path = ::testing::TempDir() + "/report-" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << reportJson({.pattern = "all", .command = {"--", "id"}}, hosts);
  auto list = readRetryList(path);
  ASSERT_TRUE(list) << list.err().message();
  EXPECT_EQ(list->listed, 3u);
  // These records have no inventory name, so the report writes the target as the name. The
  // failures are therefore found by name and failedTargets stays empty.
  EXPECT_EQ(list->failedNames, (std::set<std::string>{"db1", "gone"}));
  EXPECT_TRUE(list->failedTargets.empty());

  // Each text breaks one expectation: no JSON at all, a top level that is not an object, "hosts"
  // that is not an array, and a target that is not a string.
  for (const char* text : {"", "[]", "{\"hosts\":{}}", "{\"hosts\":[{\"target\":1}]}"}) {
    std::ofstream(path) << text;
    EXPECT_FALSE(readRetryList(path)) << text;
  }
  unlink(path.c_str());
  // The file is gone by now; a missing report is an error, not an empty list.
  EXPECT_FALSE(readRetryList(path));
}

TEST(FleetReport, NamesEachHostByItsInventoryNameAndRetriesByIt) {
  // The three ways a host can be named: a name that differs from the target, a name equal to it,
  // and no name.
  std::vector<hostOutcome> hosts = {
      {.target = "deploy@10.0.0.5", .outcome = "error", .name = "web1"},
      {.target = "web2", .outcome = "ok", .name = "web2"},
      {.target = "bare", .outcome = "error"},
  };
  const std::string json = reportJson({.pattern = "all"}, hosts);
  EXPECT_NE(json.find("\"name\": \"web1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"bare\""), std::string::npos) << json;
  EXPECT_EQ(hosts[0].nameAndTarget(), "web1 (deploy@10.0.0.5)");
  EXPECT_EQ(hosts[1].nameAndTarget(), "web2");
  EXPECT_EQ(hosts[2].nameAndTarget(), "bare");
  std::string path = ::testing::TempDir() + "/report-names-" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << json;
  auto list = readRetryList(path);
  unlink(path.c_str());
  ASSERT_TRUE(list) << list.err().message();
  EXPECT_EQ(list->failedNames, (std::set<std::string>{"bare", "web1"}));
  // Two hosts of one target: only the one that failed runs again.
  EXPECT_TRUE(list->failed("web1", "deploy@10.0.0.5"));
  // web1b shares its target with the failed web1. It is left out because its name is not in
  // failedNames and, in a report with names, the target is not in failedTargets.
  EXPECT_FALSE(list->failed("web1b", "deploy@10.0.0.5"));
  // With an empty name, failed() looks the target up among the names, which is where the report
  // put "bare".
  EXPECT_TRUE(list->failed("", "bare"));
  EXPECT_FALSE(list->failed("web2", "web2"));

  // A report without names (of an earlier version) retries by the targets.
  std::ofstream(path) << R"({"hosts":[{"target":"deploy@10.0.0.5","outcome":"error"},)"
                         R"({"target":"web2","outcome":"ok"}]})";
  list = readRetryList(path);
  unlink(path.c_str());
  ASSERT_TRUE(list) << list.err().message();
  // Here the target alone decides, so any host with this target would count as failed, whatever
  // its name.
  EXPECT_TRUE(list->failed("web1", "deploy@10.0.0.5"));
  EXPECT_FALSE(list->failed("web2", "web2"));
}

// Two hosts of one target, each with its own line: by the job numbers, from
// the marks of the stages and of the job outcome files; a line without a
// number, or one whose number points elsewhere, still counts by its target.
TEST(MatchOutcomes, TellsApartTwoHostsOfOneTargetByTheirJobs) {
  // Builds one outcome line; without a job number the key is left out altogether.
  auto line = [](const std::string& host, const std::string& outcome, std::optional<int> job) {
    std::string text = "{\"host\":\"" + host + "\",\"outcome\":\"" + outcome + "\"";
    if (job) text += ",\"job\":" + std::to_string(*job);
    return text + "}\n";
  };
  struct testCase {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // Positions 0, 1 and 3 are the same target, and x at position 2 gives a job number something
  // wrong to point at.
  const std::vector<std::string> targets = {"h", "h", "x", "h"};
  // Without a mark, job N is position N - 1. After stageMark(1), jobs 1 and 2 are positions 1 and
  // 2. After positionMark(0) the mark wins over the number, so job 9 still lands on position 0. In
  // the last case job 9 would be position 8, past the four targets, so its "ok" goes to every h
  // without a line of its own, positions 0 and 3, while job 2 gives position 1 its "auth".
  const std::vector<testCase> cases = {
      {"by job, in any order",
       line("h", "auth", 4) + line("h", "ok", 2) + line("x", "ok", 3) + line("h", "error", 1),
       {"error", "ok", "ok", "auth"}},
      {"one of two never wrote",
       line("h", "ok", 2),
       {"no-outcome", "ok", "no-outcome", "no-outcome"}},
      {"stages count from their marks",
       stageMark(0) + line("h", "ok", 1) + stageMark(1) + line("h", "auth", 1) +
           line("x", "ok", 2) + stageMark(3) + line("h", "timeout", 1),
       {"ok", "auth", "ok", "timeout"}},
      {"job outcome files by their marks",
       positionMark(3) + line("h", "auth", 1) + positionMark(0) + line("h", "ok", 9),
       {"ok", "no-outcome", "no-outcome", "auth"}},
      {"no number: by target", line("h", "ok", std::nullopt), {"ok", "ok", "no-outcome", "ok"}},
      {"numbers not known: by target",
       stageMark(std::nullopt) + line("h", "auth", 1),
       {"auth", "auth", "no-outcome", "auth"}},
      {"a number of another target's position",
       line("x", "ok", 1),
       {"no-outcome", "no-outcome", "ok", "no-outcome"}},
      {"a number past the end",
       line("h", "ok", 9) + line("h", "auth", 2),
       {"ok", "auth", "no-outcome", "ok"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& h : matchOutcomes(targets, c.text)) got.push_back(h.outcome);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The marks are not outcome lines.
  EXPECT_EQ(countOutcomes(stageMark(2) + positionMark(1) + line("h", "ok", 1)).done, 1u);
}

}  // namespace
}  // namespace kestrane
