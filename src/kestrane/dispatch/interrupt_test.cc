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

bool stillRuns(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Each stop signal reaches parallel as SIGINT, also one that came before we
// followed it, and the first one is the one the run ends with. A stop is one
// stop: the signals after it are not passed on.
TEST(InterruptWatch, PassesTheFirstStopSignalOnAsSigintAndNoFurtherOne) {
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

    pid_t second = startSleeper();
    ASSERT_GT(second, 0);
    watch.follow(second);
    for (int again : {SIGINT, SIGTERM, SIGHUP}) raise(again);
    usleep(100 * 1000);
    EXPECT_TRUE(stillRuns(second));
    kill(second, SIGKILL);
    EXPECT_EQ(signalThatEnded(second), SIGKILL);
    EXPECT_EQ(watch.caught(), sig);
    EXPECT_EQ(interruptedStatus(watch.caught()), 128 + sig);
  }
}

// SIGQUIT, also as the first signal, ends kestrane at once with 131, and
// each job's process group hears it: here a sleeper in a group of its own,
// the child of the followed process.
TEST(InterruptWatch, SigquitEndsAtOnceAndReachesTheJobs) {
  signal(SIGQUIT, SIG_DFL);
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  pid_t parallel = fork();
  if (parallel == 0) {
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      signal(SIGQUIT, SIG_DFL);
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (write(pids[1], &job, sizeof job) != sizeof job) _exit(1);
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  pid_t job = 0;
  ASSERT_EQ(read(pids[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(job) + "/comm");
    std::string name;
    if (std::getline(in, name) && name == "sleep") break;
    usleep(10000);
  }
  pid_t kestrane = fork();
  if (kestrane == 0) {
    interruptWatch watch;
    watch.follow(parallel);
    raise(SIGQUIT);
    _exit(0);  // not reached: the handler ends us
  }
  int status = 0;
  waitpid(kestrane, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 131) << status;
  waitpid(parallel, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SIGQUIT) << status;
  close(pids[0]);
  close(pids[1]);
}

}  // namespace
}  // namespace kestrane
