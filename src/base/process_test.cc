/*
 * Runs real sh scripts through base::child and base::runCommand and checks what comes back:
 * captured text, an exit status or an error. A test builds a command, rebinds the streams it cares
 * about and leaves the others inherited. Tests that need the child itself call start() and later
 * wait(), reading captures only after that; the others use runCommand, where an empty result means
 * success.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

base::command shell(std::string script) {
  base::command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

TEST(Process, CapturesBothStreamsWithoutDeadlock) {
  // Far more than a pipe buffer on each stream, interleaved.
  auto cmd = shell("i=0; while [ $i -lt 2000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done");
  cmd.out = base::stdio::capture();
  cmd.err = base::stdio::capture();
  auto c = base::child::start(cmd);
  ASSERT_TRUE(c.ok());
  auto st = c->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
  EXPECT_EQ(c->capturedStdout().substr(0, 10), "out0\nout1\n");
  // The loop counts from 0 to 1999, so err1999 is the last line on stderr: finding it shows that
  // the stream was read to its end.
  EXPECT_NE(c->capturedStderr().find("err1999\n"), std::string::npos);
}

TEST(Process, FeedsTextAndCombinesOutput) {
  // More than a pipe holds by default on Linux (64 KiB), so the text can't be written in one go
  // before the child starts reading.
  std::string big(300000, 'x');
  auto cmd = shell("wc -c; echo oops >&2");
  cmd.in = base::stdio::text(big);
  cmd.out = base::stdio::capture();
  // Both streams end in the one capture. The order is fixed because sh runs echo only after wc has
  // finished.
  cmd.err = base::stdio::toStdout();
  std::string out;
  EXPECT_FALSE(base::runCommand(cmd, &out).has_value());
  EXPECT_EQ(out, "300000\noops\n");
}

TEST(Process, ABoundedCaptureStopsAnEndlessWriterAtItsLimit) {
  // Without the limit this reads until memory runs out.
  auto cmd = shell("yes");
  cmd.out = base::stdio::captureAtMost(65536);
  std::string out;
  auto failed = base::runCommand(cmd, &out);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->message(), "output is too large");
  // The kept text is cut at exactly the limit, and it reaches the caller's string although the run
  // itself failed.
  EXPECT_EQ(out.size(), 65536u);

  auto small = shell("echo /tmp/x");
  small.out = base::stdio::captureAtMost(65536);
  EXPECT_FALSE(base::runCommand(small, &out).has_value());
  EXPECT_EQ(out, "/tmp/x\n");
}

TEST(Process, ExitCodeAndSignalAreKeptApart) {
  auto failed = base::runCommand(shell("exit 3"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->message(), "exit status 3");
  EXPECT_EQ(failed->childStatus()->code, 3);

  auto killed = base::runCommand(shell("kill -KILL $$"));
  ASSERT_TRUE(killed.has_value());
  EXPECT_TRUE(killed->childStatus()->signaled);
  EXPECT_EQ(killed->childStatus()->passOn(), 255);
}

TEST(Process, MissingProgramIsAPlainError) {
  base::command cmd;
  cmd.program = "no-such-program-here";
  auto e = base::runCommand(cmd);
  ASSERT_TRUE(e.has_value());
  // The absent child status is what tells a program that never started from one that ran and
  // failed.
  EXPECT_FALSE(e->childStatus().has_value());
  EXPECT_NE(e->message().find("no-such-program-here"), std::string::npos);
}

TEST(Process, WorkingDirectoryNullInputAndDefaultSigpipe) {
  base::ignoreSigpipe();
  auto cmd = shell("pwd; cat; sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status");
  cmd.dir = "/usr";
  cmd.in = base::stdio::null();
  cmd.out = base::stdio::capture();
  std::string out;
  EXPECT_FALSE(base::runCommand(cmd, &out).has_value());
  // cat meets the end of the null device at once and prints nothing, so the signal mask follows
  // directly after these five characters.
  ASSERT_EQ(out.substr(0, 5), "/usr\n");
  // SIGPIPE (bit 12 of the mask) is not ignored in the child although it is here.
  unsigned long long ignored = std::stoull(out.substr(5), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << 12), 0u);
}

TEST(Process, PipeEndsGoToTheCaller) {
  auto cmd = shell("tr a-z A-Z");
  cmd.in = base::stdio::pipe();
  cmd.out = base::stdio::pipe();
  auto c = base::child::start(cmd);
  ASSERT_TRUE(c.ok());
  {
    // The inner scope closes our writing end when it is left. tr sees the end of its input only
    // then, and the read below could otherwise wait for output that tr still holds in its buffer.
    auto in = c->takeStdin();
    ASSERT_TRUE(base::writeAll(in.get(), "hello"));
  }
  auto out = c->takeStdout();
  char buf[16];
  ssize_t n = read(out.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "HELLO");
  EXPECT_TRUE(c->wait()->success());
}

}  // namespace
