#include "kestrane/dispatch/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace kestrane {
namespace {

// A sleep of 30 s, once it runs (with the default actions that exec gives).
pid_t startSleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string comm = "/proc/" + std::to_string(pid) + "/comm";
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(comm);
    std::string name;
    if (std::getline(in, name) && name == "sleep") break;
    usleep(10000);
  }
  return pid;
}

int signalThatEnded(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// Each stop signal reaches parallel as SIGINT, also one that came before we
// followed it, and the first one is the one the run ends with.
TEST(InterruptWatch, PassesEveryStopSignalOnAsSigint) {
  // As for a shell's foreground job, also when the tests run under nohup or
  // as a background job, which start them ignored.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    interruptWatch watch;
    EXPECT_EQ(watch.caught(), 0);
    raise(sig);  // before parallel is there
    pid_t first = startSleeper();
    ASSERT_GT(first, 0);
    watch.follow(first);
    EXPECT_EQ(signalThatEnded(first), SIGINT);

    pid_t second = startSleeper();  // a second signal is passed on too
    ASSERT_GT(second, 0);
    watch.follow(second);
    raise(SIGHUP);
    EXPECT_EQ(signalThatEnded(second), SIGINT);
    EXPECT_EQ(watch.caught(), sig);
    EXPECT_EQ(interruptedStatus(watch.caught()), 128 + sig);
  }
}

}  // namespace
}  // namespace kestrane
