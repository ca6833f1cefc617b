/*
 * Feeds text through a pipe into dropParallelNotices and compares what its callback receives with
 * the text that should be left. A second thread writes the input in pieces of a chosen size while
 * the test's own thread runs the filter, so a notice can arrive split at many places. The cases
 * cover both settings of haltNotices, text that merely resembles a notice, binary bytes and lines
 * of several megabytes.
 */
#include "kestrane/dispatch/parallel_notices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// What the filter writes for `input`, fed to it in pieces of `chunk` bytes.
std::string filtered(const std::string& input, size_t chunk, bool haltNotices = true) {
  auto pipe = base::makePipe();
  // The thread owns the writing end, so that end closes when the thread is done, and the filter
  // sees its input end. Writing from the filter's own thread would block for good once an input
  // outgrew the pipe's buffer. For the same reason the join comes after the filter has returned.
  std::thread writer([&, w = std::move(pipe->second)] {
    for (size_t at = 0; at < input.size(); at += chunk) {
      base::writeAll(w.get(), std::string_view(input).substr(at, chunk));
      usleep(100);
    }
  });
  std::string out;
  kestrane::dropParallelNotices(
      pipe->first.get(), [&out](std::string_view text) { out.append(text); }, haltNotices);
  writer.join();
  return out;
}

TEST(ParallelNotices, DropsTheHaltNoticesAndTheFailedJobLineOnly) {
  const std::string job =
      "{ echo '=== h3 ==='; ( ( zembo 127.0.0.3 ./run.sh | tee -- x ) 3>&1 1>&2 2>&3 ) ; }";
  // In the glued case the notice and the job line go but the line end stays: "no line end " is
  // followed by "\nafter\n". The binary case gives its length, 5, because a plain literal would
  // end at the NUL.
  struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"a failed job", "=== h3 ===\nfailed on h3\nparallel: This job failed:\n" + job + "\n",
       "=== h3 ===\nfailed on h3\n"},
      {"no more jobs",
       "parallel: This job failed:\n" + job +
           "\nparallel: Starting no more jobs. Waiting for 2 jobs to finish.\nfine on h4\n",
       "fine on h4\n"},
      {"glued to a last line without its end",
       "no line end parallel: This job failed:\n" + job + "\nafter\n", "no line end \nafter\n"},
      {"a host that writes the words elsewhere", "say parallel: This job failed: here\n",
       "say parallel: This job failed: here\n"},
      {"parallel's other messages", "parallel: Warning: something\n",
       "parallel: Warning: something\n"},
      {"a slow start",
       "parallel: Warning: Starting 13 processes took > 2 sec.\n"
       "parallel: Warning: Consider adjusting -j. Press CTRL-C to stop.\nout\n",
       "out\n"},
      {"binary and a last line without its end", std::string("a\0b\xff\n", 5) + "tail",
       std::string("a\0b\xff\n", 5) + "tail"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    // Pieces of 1 byte split a notice between any two of its characters, 7 cuts it at uneven
    // places, and 65536 hands over each of these inputs in one write.
    for (size_t chunk : {size_t(1), size_t(7), size_t(65536)}) {
      EXPECT_EQ(filtered(c.in, chunk), c.out) << c.name << ", chunks of " << chunk;
    }
  }
}

// Outside a rollout the halt notices are the user's own --halt's and stay.
TEST(ParallelNotices, OutsideARolloutOnlyTheSlowStartGoes) {
  const std::string in =
      "parallel: Warning: Starting 13 processes took > 2 sec.\n"
      "parallel: Warning: Consider adjusting -j. Press CTRL-C to stop.\n"
      "parallel: This job failed:\nzembo h1 -- x\n"
      "parallel: Starting no more jobs. Waiting for 1 jobs to finish.\n";
  EXPECT_EQ(filtered(in, 65536, false),
            "parallel: This job failed:\nzembo h1 -- x\n"
            "parallel: Starting no more jobs. Waiting for 1 jobs to finish.\n");
}

TEST(ParallelNotices, LongLinesPassWhole) {
  // 3 << 20 is 3145728 bytes, 48 pieces of 65536, so the line spans many reads.
  std::string longLine(3 << 20, 'x');
  EXPECT_EQ(filtered(longLine + "\nend\n", 65536), longLine + "\nend\n");
  // The job line is dropped up to its line end however long it is; "kept" shows that the dropping
  // stops there.
  std::string longJob = "parallel: This job failed:\n" + std::string(3 << 20, 'j') + "\nkept\n";
  EXPECT_EQ(filtered(longJob, 65536), "kept\n");
}

}  // namespace
