#include "kestrane/dispatch/parallel_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/small_file.h"
#include "kestrane/dispatch/interrupt.h"

extern char** environ;

namespace kestrane {
namespace {

std::string ownEnvironment() {
  std::string text;
  for (char** e = environ; *e != nullptr; ++e) text += std::string(*e) + '\0';
  return text;
}

// A "parallel" first on the search path that is env itself: with "-0" it
// prints its environment as it came.
class ParallelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/parallel_run_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(symlink("/usr/bin/env", (dir_ + "/parallel").c_str()), 0);
    const char* path = getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unlink((dir_ + "/parallel").c_str());
    unlink((dir_ + "/env").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, oldPath_;
};

TEST_F(ParallelRun, ParallelSeesTheGivenEnvironmentWithItsShellAndOptions) {
  auto env = base::environment::current();
  env.set("ANSIBLE_FORKS", "7");
  env.set("PARALLEL", "--delay 1");
  env.unset("PARALLEL_SHELL");
  const std::string before = ownEnvironment();
  for (const char* onWorkers : {"", "workers"}) {
    parallelPlan plan{.args = {"-0"}};
    if (*onWorkers) plan.workers = workerStage{};
    base::uniqueFd out(
        open((dir_ + "/env").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    auto status = runParallel(plan, env, "", {}, {.out = base::stdio::fd(out.get())});
    ASSERT_TRUE(status) << status.err().message();
    EXPECT_EQ(*status, 0);
    const std::string seen = base::readWholeFile(dir_ + "/env").value();
    // Here bash is looked up on the search path, as an absolute path.
    const std::string shellKey = std::string(1, '\0') + "PARALLEL_SHELL=";
    const size_t at = seen.find(shellKey) + shellKey.size();
    const std::string shell = seen.substr(at, seen.find('\0', at) - at);
    EXPECT_TRUE(*onWorkers ? shell == "bash" : shell.starts_with("/") && shell.ends_with("/bash"))
        << shell;
    auto want = env;
    want.set("PARALLEL_SHELL", shell);
    want.set("PARALLEL", std::string("--termseq ") + kTermSequence + (*onWorkers ? "" : " -j 7") +
                             " --delay 1");
    std::string wanted;
    for (const auto& e : want.entries()) wanted += e + '\0';
    EXPECT_EQ(seen, wanted) << onWorkers;
    unlink((dir_ + "/env").c_str());
  }
  // Neither is left in our own environment for the next run to find.
  EXPECT_EQ(ownEnvironment(), before);
}

// A run of many stages starts parallel once per stage: each start hands it
// kestrane's options once, before the user's PARALLEL, and no more.
TEST_F(ParallelRun, EveryStageGetsTheOptionsOnceBeforeTheUsersOwn) {
  ASSERT_EQ(unlink((dir_ + "/parallel").c_str()), 0);
  {
    std::ofstream fake(dir_ + "/parallel");
    fake << "#!/bin/sh\nprintf '%s\\n' \"$PARALLEL\" >>" << dir_ << "/env\n";
  }
  ASSERT_EQ(chmod((dir_ + "/parallel").c_str(), 0755), 0);
  auto env = base::environment::current();
  env.set("PARALLEL", "--delay 0");
  env.unset("ANSIBLE_FORKS");
  parallelPlan plan{.args = {"--will-cite", "true"}};
  for (int stage = 0; stage < 3; ++stage) {
    auto status = runParallel(plan, env);
    ASSERT_TRUE(status) << status.err().message();
    EXPECT_EQ(*status, 0);
  }
  const std::string once = std::string("--termseq ") + kTermSequence + " -j 32 --delay 0\n";
  EXPECT_EQ(base::readWholeFile(dir_ + "/env").value(), once + once + once);
}

}  // namespace
}  // namespace kestrane
