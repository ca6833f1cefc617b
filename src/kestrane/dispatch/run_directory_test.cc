/*
 * Runs runDirectory against the real file system, in a scratch tree that is set up and removed
 * around each case. The cases compare a run on this machine, where one outcome file gets a mark
 * per stage, with a run on workers, where files per job are set aside between stages. The tests
 * play the jobs' part by writing outcome lines themselves and reading them back with
 * readOutcomeText. The last two look at the files staged for workers and at removal and failure.
 */
#include "kestrane/dispatch/run_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/small_file.h"

namespace kestrane {
namespace {

// Each case gets TMPDIR of its own, reached through a link, as a TMPDIR
// under /tmp on a machine whose /tmp is a link would be.
class RunDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/run_directory_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    ASSERT_EQ(::mkdir((top_ + "/real").c_str(), 0700), 0);
    // The target is relative, so tmp leads to real beside it; paths through the link and resolved
    // ones can then be told apart.
    ASSERT_EQ(::symlink("real", (top_ + "/tmp").c_str()), 0);
    const char* old = getenv("TMPDIR");
    // Copied now, since setenv may invalidate what getenv returned.
    if (old) oldTmpdir_ = old;
    setenv("TMPDIR", (top_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmpdir_) {
      setenv("TMPDIR", oldTmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::system(("rm -rf '" + top_ + "'").c_str());
  }
  std::string workersFile(const std::string& text) const {
    std::string path = top_ + "/workers";
    std::ofstream(path) << text;
    return path;
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string top_;
  // Without a value when TMPDIR was not set, so that TearDown unsets it instead of leaving an
  // empty one.
  std::optional<std::string> oldTmpdir_;
};

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST_F(RunDirectory, HereOneOutcomeFileAndNoStage) {
  auto dir = runDirectory::make(layoutOf("", true, {}, {"./deploy/install"}));
  ASSERT_TRUE(dir) << dir.err().message();
  EXPECT_EQ(dir->path().rfind(top_ + "/tmp/kestrane-", 0), 0u) << dir->path();
  EXPECT_EQ(dir->outcomes().path, dir->path() + "/outcomes");
  EXPECT_FALSE(dir->outcomes().perJob);
  EXPECT_EQ(dir->stage(), nullptr);
  EXPECT_EQ(dir->jobLog(3), dir->path() + "/joblog-3");
  // Nothing goes anywhere, and no job file is moved.
  EXPECT_FALSE(dir->stageFiles({{"KESTRANE_BECOME_PASS_0", "pw"}}, base::environment::current()));
  write(dir->path() + "/o-1", "x");
  dir->setAsideStageOutcomes(0, 1);
  EXPECT_TRUE(exists(dir->path() + "/o-1"));
  EXPECT_FALSE(exists(dir->path() + "/env"));
}

// On workers the outcome lines come back in a file per job: read from the
// directory, not from a file of the name the run here would use.
TEST_F(RunDirectory, OnWorkersAFilePerJobAndAStageByTheAbsolutePath) {
  auto dir = runDirectory::make(layoutOf(workersFile(":\nw1\n"), true, {}, {"site/install"}));
  ASSERT_TRUE(dir) << dir.err().message();
  EXPECT_EQ(dir->outcomes().path, dir->path());
  EXPECT_TRUE(dir->outcomes().perJob);
  ASSERT_NE(dir->stage(), nullptr);
  const workerStage& stage = *dir->stage();
  // The stage's root is resolved through the link, while path() keeps the way TMPDIR was given.
  EXPECT_EQ(stage.root, top_ + "/real/" + stage.name());
  EXPECT_EQ(dir->path(), top_ + "/tmp/" + stage.name());
  EXPECT_TRUE(stage.directory);
  EXPECT_TRUE(stage.outcomes);
  // ":" is parallel's name for this machine, so it is w1 that makes the run remote.
  EXPECT_TRUE(stage.remote);

  write(dir->path() + "/o-1", "{\"host\":\"b\",\"outcome\":\"ok\"}\n");
  write(dir->path() + "/o-2", "{\"host\":\"c\",\"outcome\":\"ok\"}\n");
  // Put there on purpose: its line must not show up in the text read below, where o-1 gives
  // position 0 and o-2 position 1.
  write(dir->path() + "/outcomes", "{\"host\":\"here\",\"outcome\":\"ok\"}\n");
  EXPECT_EQ(readOutcomeText(dir->outcomes()),
            "{\"position\":0}\n{\"host\":\"b\",\"outcome\":\"ok\"}\n"
            "{\"position\":1}\n{\"host\":\"c\",\"outcome\":\"ok\"}\n");
  // A stage on workers marks nothing: each job's file has its own mark.
  dir->markStageOutcomes(1);
  EXPECT_EQ(base::readWholeFile(dir->path() + "/outcomes").value(),
            "{\"host\":\"here\",\"outcome\":\"ok\"}\n");
}

// Here every job appends to the one file: each stage marks where its job
// numbers count from.
TEST_F(RunDirectory, HereEachStageMarksItsFirstPosition) {
  auto dir = runDirectory::make(layoutOf("", true, {}, {"--", "id"}));
  ASSERT_TRUE(dir) << dir.err().message();
  write(dir->outcomes().path, "{\"host\":\"a\",\"outcome\":\"ok\",\"job\":1}\n");
  dir->markStageOutcomes(1);
  // Both hosts are named h, so the name cannot tell them apart. After the mark, job 1 is position
  // 1 and gets "auth"; the job 1 before it names a, not h, and leaves position 0 without an
  // outcome. The added line goes to the text alone, not to the file.
  auto hosts = matchOutcomes({"h", "h"}, readOutcomeText(dir->outcomes()) +
                                             "{\"host\":\"h\",\"outcome\":\"auth\",\"job\":1}\n");
  EXPECT_EQ(readOutcomeText(dir->outcomes()),
            "{\"host\":\"a\",\"outcome\":\"ok\",\"job\":1}\n{\"first\":1}\n");
  EXPECT_EQ(hosts[0].outcome, "no-outcome");
  EXPECT_EQ(hosts[1].outcome, "auth");
  // Without outcomes there is no file to mark.
  auto bare = runDirectory::make(layoutOf("", false, {}, {"--", "id"}));
  ASSERT_TRUE(bare) << bare.err().message();
  bare->markStageOutcomes(1);
  EXPECT_FALSE(exists(bare->outcomes().path));
}

TEST_F(RunDirectory, AStageThatEndedKeepsItsOutcomesAheadOfTheNext) {
  auto dir = runDirectory::make(layoutOf(workersFile("w1\n"), true, {}, {"--", "id"}));
  ASSERT_TRUE(dir) << dir.err().message();
  EXPECT_FALSE(dir->stage()->directory);
  const std::string path = dir->path();
  write(path + "/o-1", "{\"host\":\"canary\",\"outcome\":\"ok\"}\n");
  // Without this move the next stage's o-1 would take the place of the canary's.
  dir->setAsideStageOutcomes(0, 1);
  EXPECT_FALSE(exists(path + "/o-1"));
  write(path + "/o-1", "{\"host\":\"a\",\"outcome\":\"ok\"}\n");
  write(path + "/o-2", "{\"host\":\"b\",\"outcome\":\"ok\"}\n");
  // Moves both files behind the canary's, to be read as positions 1 and 2.
  dir->setAsideStageOutcomes(1, 2);
  // Not set aside, so its own number counts: o-1 is read first, as position 0.
  write(path + "/o-1", "{\"host\":\"last\",\"outcome\":\"ok\"}\n");
  // Each after the mark of its position in the fleet.
  EXPECT_EQ(readOutcomeText(dir->outcomes()),
            "{\"position\":0}\n{\"host\":\"last\",\"outcome\":\"ok\"}\n"
            "{\"position\":0}\n{\"host\":\"canary\",\"outcome\":\"ok\"}\n"
            "{\"position\":1}\n{\"host\":\"a\",\"outcome\":\"ok\"}\n"
            "{\"position\":2}\n{\"host\":\"b\",\"outcome\":\"ok\"}\n");
}

TEST_F(RunDirectory, TheStageTakesThePasswordsPrivatelyAndTheDirectoryAsAnArchive) {
  const std::string site = top_ + "/site";
  ASSERT_EQ(::mkdir(site.c_str(), 0700), 0);
  write(site + "/install", "echo hi\n");
  auto dir = runDirectory::make(layoutOf(workersFile(":\n"), false, {"--dir", site}, {"--", "ls"}));
  ASSERT_TRUE(dir) << dir.err().message();
  EXPECT_FALSE(dir->stage()->remote);
  ASSERT_FALSE(dir->stageFiles({{"KESTRANE_BECOME_PASS_0", "it's"}}, base::environment::current()));
  const std::string env = dir->stage()->root + "/env";
  // The apostrophe makes the value need shell quoting; find leaves room for other variables in the
  // file.
  EXPECT_NE(base::readWholeFile(env).value().find("KESTRANE_BECOME_PASS_0=$'it\\'s'\n"),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(env.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The pipeline's status is grep's, and -x asks for the whole name ./install.
  EXPECT_EQ(
      std::system(("tar -tf '" + dir->stage()->root + "/dir.tar' | grep -qx './install'").c_str()),
      0);
  // Staged twice: the values' file is never written through what stands there.
  auto again = dir->stageFiles({}, base::environment::current());
  // Even with no passwords the file is created anew, so the one from the first call is an error.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message(), "cannot write " + env + ": File exists");
}

TEST_F(RunDirectory, GoesWithEverythingInItAndSaysWhyItCannotBeMade) {
  std::string path;
  {
    auto dir = runDirectory::make(layoutOf("", false, {}, {"./x"}));
    ASSERT_TRUE(dir) << dir.err().message();
    // Two objects end with this block: moved removes the directory, and the one moved from, its
    // path empty, does nothing.
    runDirectory moved(std::move(*dir));
    path = moved.path();
    // A directory with a file in it can go only after its contents, which the depth-first walk
    // sees to.
    ASSERT_EQ(::mkdir((path + "/w-1").c_str(), 0700), 0);
    write(path + "/w-1/left", "x");
    write(path + "/outcomes", "");
  }
  EXPECT_FALSE(exists(path));
  setenv("TMPDIR", (top_ + "/none").c_str(), 1);
  auto failed = runDirectory::make(layoutOf("", false, {}, {"./x"}));
  ASSERT_FALSE(failed);
  const std::string& message = failed.err().message();
  EXPECT_EQ(message.rfind("cannot make a directory " + top_ + "/none/kestrane-", 0), 0u) << message;
  EXPECT_TRUE(message.ends_with(": No such file or directory")) << message;
}

}  // namespace
}  // namespace kestrane
