#include "zembo/transfer/tree_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch directory that is also the working directory while the test runs,
// so that relative roots mean what they say.
class TreeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tree_walk_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void file(const std::string& path) { std::ofstream(path) << path; }
  static void link(const std::string& target, const std::string& path) {
    fs::create_symlink(target, path);
  }
  // The paths the walk visits, in order.
  static std::vector<std::string> walk(const std::string& root, std::string* err = nullptr) {
    std::set<std::string> seen;
    std::vector<std::string> visited;
    auto failed =
        zembo::walkFollowingLinks(root, seen, [&](const std::string& p, const struct stat&) {
          visited.push_back(p);
          return base::maybeError();
        });
    if (err) *err = failed ? failed->message() : "";
    return visited;
  }

  std::string dir_;
  fs::path old_;
};

TEST_F(TreeWalk, ResolveLinksKeepsRelativePathsRelative) {
  fs::create_directories("real/sub");
  link("real", "rel");
  link(dir_ + "/real", "abs");
  link("rel", "chain");
  link("..", "real/sub/up");
  link("../../real", "real/sub/back");
  link("missing", "dangling");
  link("loopB", "loopA");
  link("loopA", "loopB");
  file("plain");
  struct {
    std::string path, key, error;
  } cases[] = {
      {"real/sub", "real/sub", ""},
      {"./real//sub/", "real/sub", ""},
      {"rel/sub", "real/sub", ""},
      {"chain/sub", "real/sub", ""},
      {"abs/sub", dir_ + "/real/sub", ""},
      {dir_ + "/rel/sub", dir_ + "/real/sub", ""},
      {"real/sub/up", "real", ""},
      {"real/sub/up/sub/back/sub", "real/sub", ""},
      {"rel/sub/../sub", "real/sub", ""},
      {".", ".", ""},
      {"dangling", "", "lstat missing: No such file or directory"},
      {"loopA", "", "too many links"},
      {"plain/x", "", "lstat plain: Not a directory"},
  };
  for (const auto& c : cases) {
    auto key = zembo::resolveLinks(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << c.path << ": " << key.err().message();
      EXPECT_EQ(*key, c.key) << c.path;
    } else {
      ASSERT_FALSE(key.ok()) << c.path;
      EXPECT_NE(key.err().message().find(c.error), std::string::npos)
          << c.path << ": " << key.err().message();
    }
  }
}

TEST_F(TreeWalk, DepthFirstInByteOrderFirstPathToADirectoryWins) {
  struct {
    const char* linkName;
    std::vector<std::string> visited;
  } cases[] = {
      {"lib", {"t", "t/.env", "t/A", "t/a", "t/a/x", "t/b.txt"}},
      {"0lib", {"t", "t/.env", "t/0lib", "t/0lib/x", "t/A", "t/b.txt"}},
  };
  for (const auto& c : cases) {
    fs::remove_all("t");
    fs::create_directories("t/A");
    fs::create_directories("t/a");
    file("t/b.txt");
    file("t/.env");
    file("t/a/x");
    link("a", std::string("t/") + c.linkName);
    EXPECT_EQ(walk("t"), c.visited) << c.linkName;
  }
}

TEST_F(TreeWalk, CyclesAreLeftOutByTheirResolvedKey) {
  fs::create_directories("src/a");
  file("src/a/f");
  struct {
    std::string root, target;
    std::vector<std::string> visited;
  } cases[] = {
      {"src", "..", {"src", "src/a", "src/a/f"}},
      {"src",
       dir_ + "/src",
       {"src", "src/a", "src/a/f", "src/a/loop", "src/a/loop/a", "src/a/loop/a/f"}},
      {dir_ + "/src", dir_ + "/src", {dir_ + "/src", dir_ + "/src/a", dir_ + "/src/a/f"}},
  };
  for (const auto& c : cases) {
    fs::remove("src/a/loop");
    link(c.target, "src/a/loop");
    EXPECT_EQ(walk(c.root), c.visited) << c.root << " -> " << c.target;
  }
}

TEST_F(TreeWalk, FirstErrorEndsTheWalk) {
  fs::create_directories("t/d");
  file("t/a");
  link("nowhere", "t/b");
  file("t/c");
  std::string err;
  EXPECT_EQ(walk("t", &err), (std::vector<std::string>{"t", "t/a"}));
  EXPECT_EQ(err, "stat t/b: No such file or directory");
  EXPECT_TRUE(walk("missing", &err).empty());
  EXPECT_EQ(err, "stat missing: No such file or directory");
}

TEST_F(TreeWalk, ListsInAscendingByteOrder) {
  fs::create_directories("t");
  for (const char* n : {"b", "B", ".h", "0", "\xc3\xa9", "a", "_"}) file(std::string("t/") + n);
  auto names = zembo::listDirSorted("t");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{".h", "0", "B", "_", "a", "b", "\xc3\xa9"}));
}

}  // namespace
