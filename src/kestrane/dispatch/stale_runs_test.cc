/*
 * Sets up one temporary directory holding a killed run, a live one, one without the mark and a
 * link with a run's name, then calls removeStaleRuns once and looks at what is left. Links inside
 * the killed run lead to an outside directory, whose file shows whether the removal followed them.
 */
#include "kestrane/dispatch/stale_runs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/small_file.h"

namespace kestrane {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  // lstat sees a link itself, so a dangling one would count too.
  return lstat(path.c_str(), &st) == 0;
}

void write(const std::string& path, const std::string& text) {
  ASSERT_FALSE(base::writeNewFile(path, text, 0600, base::fileCreation::exclusive)) << path;
}

// A killed run's directory goes, with what is in it; a live run's, one
// without the mark, and whatever a link leads to stay.
TEST(StaleRuns, OnlyMarkedDirectoriesNoOneHoldsGoAndNoLinkIsFollowed) {
  char tmpl[] = "/tmp/stale_runs_test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string top = tmpl, outside = top + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  write(outside + "/keep", "keep");

  const std::string killed = top + "/kestrane-Ab12Cd", live = top + "/kestrane-live01",
                    unmarked = top + "/kestrane-nomark";
  for (const auto& d : {killed, live, unmarked}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  {
    auto lock = lockRunDirectory(killed);
    ASSERT_TRUE(lock) << lock.err().message();
  }  // the run ends without removing its directory
  write(killed + "/g-0.out", "output");
  ASSERT_EQ(mkdir((killed + "/copy").c_str(), 0700), 0);
  write(killed + "/copy/f", "x");
  ASSERT_EQ(symlink(outside.c_str(), (killed + "/to-outside").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep").c_str(), (killed + "/copy/to-keep").c_str()), 0);
  // flock belongs to the open directory, not to the process, so removeStaleRuns is refused this
  // lock although the same process holds it.
  auto held = lockRunDirectory(live);
  ASSERT_TRUE(held);
  ASSERT_EQ(symlink(outside.c_str(), (top + "/kestrane-link00").c_str()), 0);
  // With the mark in place, being a link is what keeps kestrane-link00 from being taken for a
  // stale run.
  write(outside + "/" + kRunLockMark, "");

  removeStaleRuns(top);
  EXPECT_FALSE(exists(killed));
  EXPECT_TRUE(exists(live + "/" + kRunLockMark));
  EXPECT_TRUE(exists(unmarked));
  EXPECT_TRUE(exists(top + "/kestrane-link00"));
  EXPECT_EQ(base::readWholeFile(outside + "/keep").value(), "keep");
  std::system(("rm -rf '" + top + "'").c_str());
}

}  // namespace
}  // namespace kestrane
