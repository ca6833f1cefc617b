/*
 * Checks dropDuplicates and planDispatch by comparing whole texts: the words parallel would get,
 * its standard input and the verbose display. Nothing is started, so the expected strings here are
 * the contract with parallel and bash. The cases go from the shared form to the per-host form,
 * then to live output, passwords and job line lengths. A changed quote or space in a plan shows up
 * here in several tests at once.
 */
#include "kestrane/dispatch/dispatch_plan.h"

#include <gtest/gtest.h>

#include "kestrane/common/test_words.h"
#include "kestrane/dispatch/job_line_limit.h"

namespace kestrane {
namespace {

// The records differ in one respect each. b has another user, c another port, e a become password
// that a lacks. f guards the word boundaries: "--port2" "2" and "--port" "22" are the same text
// once joined, yet both hosts must stay. WEB2 stays beside web2 because targets compare by case.
TEST(DropDuplicates, KeepsTheFirstRecordOfEachTargetAndOptions) {
  std::vector<hostInfo> hosts = {
      {.resolved = "10.0.0.1", .flags = {"--port", "22"}, .name = "a"},
      {.resolved = "deploy@10.0.0.1", .name = "b"},
      {.resolved = "10.0.0.1", .flags = {"--port", "2200"}, .name = "c"},
      {.resolved = "10.0.0.1", .flags = {"--port", "22"}, .name = "d"},
      {.resolved = "10.0.0.1", .flags = {"--port", "22"}, .becomePass = "x", .name = "e"},
      {.resolved = "10.0.0.1", .flags = {"--port2", "2"}, .name = "f"},
      {.resolved = "web2"},
      {.resolved = "WEB2"},
      {.resolved = "web2"},
  };
  auto kept = dropDuplicates(hosts);
  std::string names;
  // Records without a name are listed by their target.
  for (const auto& h : kept.hosts) names += (h.name.empty() ? h.resolved : h.name) + " ";
  EXPECT_EQ(names, "a b c e f web2 WEB2 ");
  EXPECT_EQ(show(kept.hosts[0].flags), "[--port][22]");
  ASSERT_EQ(kept.notices.size(), 2u);
  EXPECT_EQ(kept.notices[0], "host \"d\" not run: the same target (10.0.0.1) and options as \"a\"");
  EXPECT_EQ(kept.notices[1],
            "host \"web2\" not run: the same target (web2) and options as \"web2\"");
  // A named record shows its target in parentheses; a nameless one is its target, so it is shown
  // once.
  EXPECT_EQ(show(kept.display), "[Skipping duplicate: d (10.0.0.1)][Skipping duplicate: web2]");
}

// parallel joins the words after its options into one shell line, so flags and command words need
// bash quoting. Targets after ":::" stay raw, as in "it's", because parallel quotes a value itself
// when it fills in {}. The last case keeps the real password word in the arguments and masks it
// only in the display.
TEST(PlanDispatch, SharedFormQuotesTheCommandWordsOnly) {
  struct testCase {
    words zemboFlags, commandArgs;
    std::vector<hostInfo> hosts;
    std::string wantArgs, wantShown;
  };
  const std::vector<testCase> cases = {
      {{},
       {"--", "uname", "-a"},
       {{.resolved = "web1"}, {.resolved = "web2"}},
       "[--will-cite][--tag][zembo][{}][--][uname][-a][:::][web1][web2]",
       "Command: parallel --will-cite --tag zembo {} -- uname -a ::: web1 web2"},
      {{"-E", "MSG=hello world"},
       {"--", "echo", "a;b", "$HOME"},
       {{.resolved = "it's"}},
       "[--will-cite][--tag][zembo][-E][$'MSG=hello world'][{}][--][echo][$'a;b'][$'$HOME'][:::]"
       "[it's]",
       "Command: parallel --will-cite --tag zembo -E $'MSG=hello world' {} -- echo $'a;b' "
       "$'$HOME' ::: it's"},
      {{"-E", "SUDO_PASS=top secret"},
       {"./run.sh"},
       {{.resolved = "web1"}},
       "[--will-cite][--tag][zembo][-E][$'SUDO_PASS=top secret'][{}][./run.sh][:::][web1]",
       "Command: parallel --will-cite --tag zembo -E SUDO_PASS=*** {} ./run.sh ::: web1"},
  };
  for (const auto& c : cases) {
    parallelPlan plan = planDispatch(c.hosts, c.zemboFlags, c.commandArgs);
    EXPECT_FALSE(plan.perHost) << c.wantShown;
    EXPECT_EQ(show(plan.args), c.wantArgs);
    EXPECT_EQ(show(plan.display), "[" + c.wantShown + "]");
    EXPECT_TRUE(plan.env.empty());
  }
}

TEST(PlanDispatch, SharedFormPutsTargetsOnStandardInputOnlyWhenTheyWouldNotFit) {
  // 300,000 targets of 24 bytes pass every exec limit the kernel grants.
  std::vector<hostInfo> hosts;
  std::string want;
  // Each target costs 24 bytes, its NUL and, on a 64-bit machine, an 8-byte pointer: 300,000 times
  // 33 is 9.9 million, above the 6 MiB ceiling in exec_limit.cc.
  for (int i = 0; i < 300000; ++i) {
    hosts.push_back({.resolved = "node" + std::to_string(1000000 + i) + ".example.test"});
    want += hosts.back().resolved + "\n";
  }
  parallelPlan plan = planDispatch(hosts, {"-E", "A=b c"}, {"--", "uptime"});
  EXPECT_FALSE(plan.perHost);
  EXPECT_EQ(show(plan.args), "[--will-cite][--tag][zembo][-E][$'A=b c'][{}][--][uptime][::::][-]");
  EXPECT_EQ(show(plan.display),
            "[Command: parallel --will-cite --tag zembo -E $'A=b c' {} -- uptime :::: -]");
  EXPECT_EQ(plan.input, want);

  // The same hosts cut to two fit again, so the targets return to ":::" and the input must be
  // empty, which means no standard input.
  hosts.resize(2);
  plan = planDispatch(hosts, {}, {"--", "uptime"});
  EXPECT_EQ(
      show(plan.args),
      "[--will-cite][--tag][zembo][{}][--][uptime][:::][node1000000.example.test][node1000001."
      "example.test]");
  EXPECT_EQ(plan.input, "");
}

// o'neil is quoted twice in different ways: inside the single quotes of the header, and as a word
// of its own for zembo. Only db1 has a password, so only its line goes through the helper; the 2
// after the socket name is its position counted from 0.
TEST(PlanDispatch, PerHostFormWritesOneLinePerTarget) {
  std::vector<hostInfo> hosts = {
      {.resolved = "web1", .flags = {"--port", "22"}},
      {.resolved = "o'neil"},
      {.resolved = "db1", .flags = {"--sudo", "-E", "NOTE=a b"}, .becomePass = "pw 1"},
  };
  parallelPlan plan = planDispatch(hosts, {"-k"}, {"./deploy/install"},
                                   {.passwordSocket = "kestrane-1-ab", .helper = "/b in/kestrane"});
  EXPECT_TRUE(plan.perHost);
  EXPECT_EQ(show(plan.args), "[--will-cite]");
  EXPECT_EQ(plan.input,
            "{ echo '=== web1 ==='; zembo -k --port 22 web1 ./deploy/install; }\n"
            "{ echo '=== o'\\''neil ==='; zembo -k $'o\\'neil' ./deploy/install; }\n"
            "{ echo '=== db1 ==='; $'/b in/kestrane' --internal-become-pass kestrane-1-ab 2 "
            "zembo -k --sudo -E $'NOTE=a b' db1 ./deploy/install; }");
  EXPECT_EQ(plan.input.find("pw 1"), std::string::npos);
  ASSERT_EQ(plan.passwords.size(), 1u);
  // The key must equal the number written into the job's line, or the job would ask for another
  // host's password.
  EXPECT_EQ(plan.passwords.at(2), "pw 1");
  EXPECT_TRUE(plan.env.empty());
  ASSERT_EQ(plan.display.size(), 4u);
  EXPECT_EQ(plan.display[0], "Commands:");
  EXPECT_EQ(plan.display[1],
            "  { echo '=== web1 ==='; zembo -k --port 22 web1 ./deploy/install; }");
  // The display puts a masked variable where the real line calls the helper.
  EXPECT_EQ(plan.display[3],
            "  { echo '=== db1 ==='; ZEMBO_VAL_SUDO_PASS=*** zembo -k --sudo -E $'NOTE=a b' db1 "
            "./deploy/install; }");
}

// A name that merely ends in SUDO_PASS is masked too, in the common flags as in the host's own.
// The input still carries the real words, since zembo needs them.
TEST(PlanDispatch, PasswordWordsAreMaskedInThePerHostDisplay) {
  std::vector<hostInfo> hosts = {{.resolved = "web1", .flags = {"-E", "SUDO_PASS=a b"}}};
  parallelPlan plan = planDispatch(hosts, {"-E", "X_SUDO_PASS=1"}, {"--", "id"});
  EXPECT_EQ(plan.display[1],
            "  { echo '=== web1 ==='; zembo -E X_SUDO_PASS=*** -E SUDO_PASS=*** web1 -- id; }");
  EXPECT_NE(plan.input.find("$'SUDO_PASS=a b'"), std::string::npos);
}

TEST(PlanDispatch, JobsAndLiveAddParallelOptionsAndLiveLinesLoseTheirHeader) {
  // Live, both streams of each job pass a filter that ends an unended last line.
  const std::string head = "set -o pipefail; { {";
  // Turns "ok\r\n" into "ok\n" and an unended "50%" into "50%\n".
  const std::string filter = "perl -pe '$|=1; s/\\r+\\n\\z/\\n/; /\\n\\z/ or $_ .= \"\\n\"'";
  // Descriptor 3 carries the job's stdout past the inner pipe, which takes only its stderr; so
  // each stream gets its own filter and stays separate. With pipefail a failing job's status
  // survives the filters.
  const std::string tail = "; } 2>&1 >&3 3>&- | " + filter + " >&2 3>&-; } 3>&1 | " + filter;
  std::vector<hostInfo> shared = {{.resolved = "web1"}, {.resolved = "web2"}};
  parallelPlan plan = planDispatch(shared, {}, {"--", "id"}, {.jobs = 20, .live = true});
  EXPECT_EQ(show(plan.args), "[--will-cite][-j][20][--line-buffer][--tag][" + head +
                                 "][zembo][{}][--][id][" + tail + "][:::][web1][web2]");
  EXPECT_FALSE(plan.readsFiles());

  std::vector<hostInfo> perHost = {{.resolved = "web1", .flags = {"--port", "22"}},
                                   {.resolved = "o'neil", .becomePass = "pw"}};
  plan = planDispatch(perHost, {}, {"--", "id"},
                      {.live = true, .passwordSocket = "s", .helper = "/k"});
  // parallel quotes the command line it puts in for {2}; eval undoes that quoting so bash runs it
  // as a line.
  EXPECT_EQ(show(plan.args), "[--will-cite][--line-buffer][--null][--tagstring][{1}][eval][{2}]");
  EXPECT_TRUE(plan.input.empty());
  using namespace std::string_literals;
  // The s suffix keeps the NULs, at which a plain literal would end.
  EXPECT_EQ(plan.liveTargets, "web1\0o'neil\0"s);
  // Records of both texts pair up by position, so their order must match. The password number is
  // 1, the host's position, although it is the only password.
  EXPECT_EQ(plan.liveLines, head + " zembo --port 22 web1 -- id" + tail + '\0' + head +
                                " /k --internal-become-pass s 1 zembo $'o\\'neil' -- id" + tail +
                                '\0');
  EXPECT_EQ(plan.display[1], "  " + head + " zembo --port 22 web1 -- id" + tail);
}

// Each job carries its own host's password and no other: thousands of hosts
// must not put thousands of passwords into every job's environment.
TEST(PlanDispatch, EachJobReadsOnlyItsOwnHostsPassword) {
  std::vector<hostInfo> hosts;
  for (int i = 0; i < 3; ++i) {
    hosts.push_back({.resolved = "h" + std::to_string(i), .becomePass = "pw" + std::to_string(i)});
  }
  parallelPlan plan =
      planDispatch(hosts, {}, {"--", "id"}, {.passwordSocket = "s", .helper = "/k"});
  EXPECT_TRUE(plan.env.empty());
  ASSERT_EQ(plan.passwords.size(), 3u);
  std::vector<std::string> lines;
  // A final newline would give a fourth, empty line, so the count below also checks that the input
  // ends without one.
  for (size_t start = 0; start <= plan.input.size();) {
    size_t end = std::min(plan.input.find('\n', start), plan.input.size());
    lines.push_back(plan.input.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan.passwords.at(i), "pw" + std::to_string(i));
    for (size_t j = 0; j < 3; ++j) {
      // The spaces around the number keep it from matching part of a longer one.
      bool reads = lines[i].find(" s " + std::to_string(j) + " zembo") != std::string::npos;
      EXPECT_EQ(reads, i == j) << lines[i];
    }
  }
}

// parallel stops the whole run at the first line it cannot start; each job's
// line is measured before, as parallel will count it.
TEST(PlanDispatch, MeasuresEachJobLineAndTheCheckNamesTheLongOnes) {
  std::vector<hostInfo> shared = {{.resolved = "web1"}, {.resolved = "o'neil x"}};
  parallelPlan plan = planDispatch(shared, {}, {"--", "id"});
  ASSERT_EQ(plan.jobBytes.size(), 2u);
  EXPECT_EQ(plan.jobBytes[0], std::string("zembo web1 -- id").size());
  // parallel adds a backslash before the quote and the space, so the 8 bytes of the target count
  // as 10 and the line as 22.
  EXPECT_EQ(plan.jobBytes[1], std::string("zembo o\\'neil\\ x -- id").size());

  std::vector<hostInfo> perHost = {{.resolved = "web1", .flags = {"--port", "22"}},
                                   {.resolved = std::string(100, 'x')}};
  plan = planDispatch(perHost, {}, {"--", "id"});
  ASSERT_EQ(plan.jobBytes.size(), 2u);
  EXPECT_EQ(plan.jobBytes[0], plan.input.find('\n'));
  EXPECT_EQ(plan.jobBytes[1], plan.input.size() - plan.input.find('\n') - 1);

  // The limit is inclusive: a line of exactly that length passes, one byte less refuses it.
  EXPECT_FALSE(checkJobLines(perHost, plan.jobBytes, plan.jobBytes[1]));
  auto refused = checkJobLines(perHost, plan.jobBytes, plan.jobBytes[1] - 1);
  ASSERT_TRUE(refused);
  // The message cuts the 100-byte name to 64 bytes.
  EXPECT_EQ(refused->message(), "host \"" + std::string(64, 'x') +
                                    "\"...: its command line for parallel is " +
                                    std::to_string(plan.jobBytes[1]) + " bytes, at most " +
                                    std::to_string(plan.jobBytes[1] - 1) + " fit");
}

}  // namespace
}  // namespace kestrane
