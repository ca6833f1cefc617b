#include "base/child_registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/process.h"
#include "base/run_within.h"

namespace base {
namespace {

double secondsOf(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RunWithin, EndsAChildThatOutlivesItsLimit) {
  bool timedOut = false;
  result<exitStatus> status = error("not run");
  double took = secondsOf([&] {
    status =
        runWithin({.program = "sleep", .args = {"30"}}, std::chrono::milliseconds(300), &timedOut);
  });
  ASSERT_TRUE(status);
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_LT(took, 5);
  status =
      runWithin({.program = "sh", .args = {"-c", "exit 3"}}, std::chrono::seconds(5), &timedOut);
  ASSERT_TRUE(status);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(status->code, 3);
}

// Ending is for good in a process, so each case runs in a child of its own.
TEST(EndChildren, EndsRunningAndLaterChildrenButNotShieldedOnes) {
  EXPECT_EXIT(
      {
        // A grandchild keeps the captured pipe open long after its parent is gone.
        std::thread stopper([] {
          ::usleep(300 * 1000);
          endChildren(SIGTERM);
        });
        std::string out;
        double took = secondsOf([&] {
          runCommand({.program = "sh",
                      .args = {"-c", "sleep 8 2>/dev/null & echo started; wait"},
                      .out = stdio::capture()},
                     &out);
        });
        stopper.join();
        if (took > 4 || !childrenEnding()) _exit(1);
        // A child started now is ended at once, one in a shield runs its course.
        auto late = runCommand({.program = "sleep", .args = {"30"}});
        if (!late || !late->childStatus() || !late->childStatus()->signaled) _exit(2);
        stopShield shield;
        if (runCommand({.program = "sh", .args = {"-c", "sleep 0.2; exit 0"}})) _exit(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child in a process group of its own is ended with its group: what it
// started in the background goes with it.
TEST(EndChildren, EndsAGroupLeaderWithItsGroup) {
  EXPECT_EXIT(
      {
        std::thread stopper([] {
          ::usleep(300 * 1000);
          endChildren(SIGTERM);
        });
        std::string out;
        auto failed = runCommand(
            {.program = "sh",
             .args = {"-c", "for i in 1 2; do sleep 30 >/dev/null 2>&1 & echo $!; done; wait"},
             .out = stdio::capture(),
             .ownProcessGroup = true},
            &out);
        stopper.join();
        std::vector<pid_t> sleepers;
        std::istringstream lines(out);
        for (long pid = 0; lines >> pid;) sleepers.push_back(static_cast<pid_t>(pid));
        if (!failed || sleepers.size() != 2) _exit(1);
        // Ended, they are gone as soon as init has reaped them.
        int left = 2;
        for (int i = 0; i < 100 && left > 0; ++i) {
          left = 0;
          for (pid_t p : sleepers) left += ::kill(p, 0) == 0 ? 1 : 0;
          if (left > 0) ::usleep(20 * 1000);
        }
        for (pid_t p : sleepers) ::kill(p, SIGKILL);
        _exit(left == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A child that finishes runs through the SIGTERM of a stop and is read to its
// end, also when a grandchild holds its pipe; SIGKILL still ends it.
TEST(EndChildren, LetsAFinishingChildFinish) {
  EXPECT_EXIT(
      {
        std::thread stopper([] {
          ::usleep(200 * 1000);
          endChildren(SIGTERM);
        });
        std::string out;
        auto failed = runCommand({.program = "sh",
                                  .args = {"-c", "sleep 3 >/dev/null 2>&1 & sleep 0.6; echo made"},
                                  .out = stdio::capture(),
                                  .ownProcessGroup = true,
                                  .finishesOnStop = true},
                                 &out);
        stopper.join();
        if (failed || out != "made\n") _exit(1);
        std::thread killer([] {
          ::usleep(200 * 1000);
          endChildren(SIGKILL);
        });
        auto killed = runCommand({.program = "sleep", .args = {"30"}, .finishesOnStop = true});
        killer.join();
        if (!killed || !killed->childStatus() || killed->childStatus()->signal != SIGKILL) _exit(2);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With endDescendantsToo a stop reaches what a child started, which the
// child's own pid alone would not.
TEST(EndChildren, ReachesDescendantsWhenAsked) {
  EXPECT_EXIT(
      {
        endDescendantsToo();
        std::thread stopper([] {
          ::usleep(400 * 1000);
          endChildren(SIGTERM);
        });
        std::string out;
        auto failed = runCommand(
            {.program = "sh", .args = {"-c", "sleep 30 & echo $!; wait"}, .out = stdio::capture()},
            &out);
        stopper.join();
        if (!failed) _exit(1);
        const pid_t sleeper = static_cast<pid_t>(std::stol(out));
        // Orphaned, it is our child now (we are its subreaper): ended, it can be reaped.
        for (int i = 0; i < 50; ++i) {
          int status;
          if (::waitpid(sleeper, &status, WNOHANG) == sleeper) _exit(WIFSIGNALED(status) ? 0 : 2);
          ::usleep(20 * 1000);
        }
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
