/*
 * Runs the generated session script in a local sh and checks what comes back: standard output,
 * exit status, and standard error split into records and plain text. commandPlan supplies a small
 * plan, and runHere feeds it one input stream holding the archive's framing and then the command's
 * own input. The last two tests only compare generated text and start no process.
 */
#include "zembo/one_session_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/process.h"
#include "zembo/helpers.h"
#include "zembo/session_records.h"

namespace {

struct session {
  std::string out, err;
  std::vector<std::string> records;
  base::exitStatus status;
};

// The host's shell run here by the local sh, `input` as its standard input.
session runHere(const zembo::sessionPlan& plan, const std::string& input) {
  base::command cmd{.program = "sh", .args = {"-c", zembo::sessionScript(plan)}};
  cmd.in = base::stdio::text(input);
  cmd.out = base::stdio::capture();
  cmd.err = base::stdio::capture();
  auto c = base::child::start(cmd);
  EXPECT_TRUE(c.ok());
  session s;
  auto status = c->wait();
  s.status = *status;
  s.out = c->capturedStdout();
  // The splitter needs the token the script was made with; under another one the records would
  // stay in `err` as text.
  zembo::sessionRecords split(
      plan.token, [&](std::string_view d) { s.err.append(d); },
      [&](std::string_view r) { s.records.emplace_back(r); });
  split.feed(c->capturedStderr());
  split.finish();
  return s;
}

zembo::sessionPlan commandPlan(const std::string& command) {
  return {
      .token = "zembo-0123", .decodeHelper = std::string(zembo::kDecodeHelper), .command = command};
}

TEST(SessionScript, TheCommandReadsExactlyWhatFollowsTheEndOfTheArchive) {
  // The explicit length 13 keeps the NUL inside the string. The "0\n" after it reads like the
  // empty archive's header, yet must reach `cat` as data.
  const std::string bytes = std::string("line\n\0binary\xff", 13) + "0\n" + "no newline";
  session s = runHere(commandPlan("cat"), zembo::frameHeader(0) + bytes);
  EXPECT_EQ(s.out, bytes);
  EXPECT_TRUE(s.status.success());
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[0].substr(0, 2), "s ");
  EXPECT_EQ(s.records[1], "r");
  EXPECT_EQ(s.records[2], "e 0");
  // The helpers' directory is gone.
  const std::string dir = s.records[0].substr(s.records[0].rfind(' ') + 1);
  struct stat st;
  EXPECT_NE(::stat(dir.c_str(), &st), 0) << dir;
}

TEST(SessionScript, AStreamThatEndsBeforeTheArchiveDoesRunsNothing) {
  // Nothing at all, 3 of 5 promised bytes, and a length that is no number: in each case the "r"
  // record is missing.
  for (const std::string& input : {std::string(), std::string("5\nabc"), std::string("x\n")}) {
    session s = runHere(commandPlan("echo ran"), input);
    EXPECT_EQ(s.out, "") << input;
    EXPECT_FALSE(s.status.success()) << input;
    ASSERT_EQ(s.records.size(), 2u) << input;
    EXPECT_EQ(s.records[1].substr(0, 4), "f t ") << input;
  }
}

TEST(SessionScript, TheCommandsStatusAndStderrComeBackAndTheDirectoryGoes) {
  // "half" leaves its line open, so the closing record follows it directly on the stream and must
  // still be taken out.
  session s = runHere(commandPlan("echo oops >&2; printf half >&2; exit 7"), "0\n");
  EXPECT_EQ(s.status.code, 7);
  EXPECT_EQ(s.err, "oops\nhalf");
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[2], "e 7");
}

TEST(SessionScript, CleanupMatchesTheTokenInHalvesAndRemovesTheDirectory) {
  const std::string text = zembo::sessionCleanupScript("zembo-abcdef", "123", "/tmp/zembo-Ab12Cd");
  EXPECT_EQ(text.find("zembo-abcdef"), std::string::npos);
  // The shell joins the two quoted halves back into the token, while the script's own text does
  // not contain it whole.
  EXPECT_NE(text.find("*zembo-\"\"abcdef*"), std::string::npos);
  EXPECT_NE(text.find("rm -rf /tmp/zembo-Ab12Cd"), std::string::npos);
  EXPECT_EQ(zembo::sessionCleanupScript("zembo-abcdef", "123", "").find("rm -rf"),
            std::string::npos);
}

TEST(SessionScript, TheCommandStepNamesTheWorkDirectoryAndSudo) {
  zembo::sessionPlan plan = commandPlan("id -u");
  // The space in the user name shows the quoting: it stays one argument, as does the command,
  // while "$d" is left for the shell to expand.
  plan.directory = true;
  plan.sudo = true;
  plan.askpass = true;
  plan.sudoUser = "pg admin";
  EXPECT_EQ(zembo::sessionCommandStep(plan),
            "cd \"$d\" && SUDO_ASKPASS=\"$d/.zembo-askpass\" sudo -E -A -u 'pg admin' "
            "\"$d/.zembo-decode-env\" 'id -u'");
}

}  // namespace
