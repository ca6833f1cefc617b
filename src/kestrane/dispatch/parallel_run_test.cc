#include "kestrane/dispatch/parallel_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/small_file.h"
#include "kestrane/dispatch/interrupt.h"

namespace kestrane {
namespace {

// A run of many stages starts parallel once per stage: each start hands it
// kestrane's options once, before the user's PARALLEL, and no more.
TEST(RunParallel, EveryStageGetsTheOptionsOnceBeforeTheUsersOwn) {
  char tmpl[] = "/tmp/parallel_run_test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The stand-in notes the PARALLEL it was started with.
  const std::string fake = dir + "/parallel";
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$PARALLEL\" >>" << dir << "/seen\n";
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const std::string path = getenv("PATH");
  setenv("PATH", dir.c_str(), 1);
  setenv("PARALLEL", "--delay 0", 1);
  unsetenv("ANSIBLE_FORKS");
  parallelPlan plan;
  plan.args = {"--will-cite", "true"};
  for (int stage = 0; stage < 3; ++stage) {
    auto status = runParallel(plan);
    ASSERT_TRUE(status) << status.err().message();
    EXPECT_EQ(*status, 0);
  }
  setenv("PATH", path.c_str(), 1);
  const std::string once = std::string("--termseq ") + kTermSequence + " -j 32 --delay 0\n";
  auto seen = base::readWholeFile(dir + "/seen");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, once + once + once);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace kestrane
