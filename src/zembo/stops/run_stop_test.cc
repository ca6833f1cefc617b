#include "zembo/stops/run_stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "zembo/stops/master_process.h"

namespace zembo {
namespace {

using std::chrono::milliseconds;

// Which signals that come during a stop end the process at once.
TEST(EndsAtOnce, OnlyADeliberateRequest) {
  struct {
    int signal;
    bool fromTerminal;
    int stopSignal;
    int sinceMs;
    bool atOnce;
  } cases[] = {
      {SIGINT, true, SIGINT, 1500, true},     // Ctrl-C again, a while later
      {SIGINT, true, SIGINT, 1000, true},     // the bound itself
      {SIGINT, true, SIGINT, 200, false},     // the key pressed twice
      {SIGINT, false, SIGINT, 5000, false},   // kill -INT: a supervisor's
      {SIGINT, true, SIGTERM, 5000, false},   // Ctrl-C while a kill was on its way
      {SIGINT, true, 0, 5000, false},         // during a time limit's stop
      {SIGTERM, false, SIGTERM, 0, false},    // the process, then its group
      {SIGTERM, false, SIGTERM, 200, false},  //
      {SIGHUP, false, SIGINT, 5000, false},   //
      {SIGQUIT, false, SIGTERM, 0, true},     // always
      {SIGQUIT, true, 0, 0, true},            //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " after " + std::to_string(c.stopSignal) + " " +
                 std::to_string(c.sinceMs) + " ms");
    EXPECT_EQ(endsAtOnce(c.signal, c.fromTerminal, c.stopSignal, milliseconds(c.sinceMs)),
              c.atOnce);
  }
}

// A signal ignored when zembo started (nohup, a background job of a
// non-interactive shell) stays ignored; the others still stop the run. Each
// case in a child of its own: a stop is for good in a process.
TEST(RunStop, LeavesASignalIgnoredAtStartIgnored) {
  for (int ignored : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(ignored);
    EXPECT_EXIT(
        {
          ::signal(ignored, SIG_IGN);
          runStop stop(std::chrono::seconds(0));
          ::kill(::getpid(), ignored);
          ::usleep(200 * 1000);
          if (stop.cause() != stopCause::none) _exit(stopExitStatus(stop.cause(), stop.signal()));
          const int other = ignored == SIGTERM ? SIGHUP : SIGTERM;
          ::kill(::getpid(), other);
          for (int i = 0; i < 100 && stop.cause() == stopCause::none; ++i) ::usleep(20 * 1000);
          _exit(stop.cause() == stopCause::signal && stop.signal() == other ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(StopExitStatus, LimitAndSignals) {
  EXPECT_EQ(stopExitStatus(stopCause::timeLimit, 0), 124);
  EXPECT_EQ(stopExitStatus(stopCause::signal, SIGINT), 130);
  EXPECT_EQ(stopExitStatus(stopCause::signal, SIGTERM), 143);
}

// A master names itself by its socket; nothing else of that name is one.
TEST(MasterCommandLine, ExactlyTheSocketsTitle) {
  const std::string socket = "/tmp/.zembo-ctl-42-Ab12Cd/s";
  EXPECT_TRUE(isMasterCommandLine(std::string("ssh: ") + socket + " [mux]" + '\0', socket));
  EXPECT_TRUE(isMasterCommandLine("ssh: " + socket + " [mux]", socket));
  EXPECT_FALSE(isMasterCommandLine("ssh: /tmp/.zembo-ctl-42-Ab12Cd/s2 [mux]", socket));
  EXPECT_FALSE(isMasterCommandLine(std::string("ssh\0-S\0") + socket, socket));
  EXPECT_FALSE(isMasterCommandLine("", socket));
}

}  // namespace
}  // namespace zembo
