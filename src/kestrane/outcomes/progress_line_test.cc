#include "kestrane/outcomes/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/process.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

// A process tree below a shell of ours: two processes named zembo, the first
// with a third zembo inside it, as a zembo that starts itself on localhost
// would have. Each zembo marks a file once it runs and stays until `stop`.
class zemboTree {
 public:
  zemboTree() {
    char name[] = "/tmp/kestrane-progress-test.XXXXXX";
    dir_ = mkdtemp(name);
    fs::create_symlink("/bin/sh", dir_ / "zembo");
    write("leaf.sh",
          ": >\"$1/$2\"\n"
          "i=0\n"
          "while [ ! -e \"$1/stop\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n");
    write("nest.sh", "\"$1/zembo\" \"$1/leaf.sh\" \"$1\" inner &\n: >\"$1/outer\"\nwait\n");
    write("top.sh",
          "\"$1/zembo\" \"$1/nest.sh\" \"$1\" &\n\"$1/zembo\" \"$1/leaf.sh\" \"$1\" second "
          "&\nwait\n");
  }
  ~zemboTree() {
    std::ofstream(dir_ / "stop").close();
    if (child_) (void)child_->wait();
    fs::remove_all(dir_);
  }

  // Starts the tree; false when not every zembo was running within ten seconds.
  bool start() {
    auto started = base::child::start({.program = "sh", .args = {dir_ / "top.sh", dir_}});
    if (!started) return false;
    child_.emplace(std::move(*started));
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(dir_ / "outer") && fs::exists(dir_ / "inner") && fs::exists(dir_ / "second"))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  pid_t pid() const { return child_->pid(); }

 private:
  void write(const char* name, const char* text) { std::ofstream(dir_ / name) << text; }

  fs::path dir_;
  std::optional<base::child> child_;
};

TEST(CountRunningZembo, CountsTheOuterZemboOfANestedPairOnce) {
  zemboTree tree;
  ASSERT_TRUE(tree.start());
  EXPECT_EQ(countRunningZembo(tree.pid()), 2u);
  // The targets are the words before the command's: here the last words.
  std::vector<runningHost> hosts;
  EXPECT_EQ(countRunningZembo(tree.pid(), &hosts, 0), 2u);
  std::vector<std::string> targets;
  for (const auto& h : hosts) targets.push_back(fs::path(h.target).filename());
  std::sort(targets.begin(), targets.end());
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].rfind("kestrane-progress-test.", 0), 0u) << targets[0];
  EXPECT_EQ(targets[1], "second");
}

TEST(ProgressLine, NamesTheStageAndTheOldestHostsThatFit) {
  const std::string counts = "[kestrane] 11/12 done, 0 failed, 1 running, 24s";
  const std::vector<runningHost> three = {{"web7", 23}, {"web3", 4}, {"db1", 2}};
  struct {
    const char* name;
    std::string stage;
    std::vector<runningHost> running;
    size_t width;
    std::string want;
  } cases[] = {
      {"no stage, none running", "", {}, 80, counts},
      {"stage and one host",
       "batch 2 of 5",
       {{"web7", 23}},
       80,
       "[kestrane] batch 2 of 5: 11/12 done, 0 failed, 1 running, 24s; web7 for 23s"},
      {"all fit", "canary", three, 100,
       "[kestrane] canary: 11/12 done, 0 failed, 1 running, 24s; web7 for 23s, web3, db1"},
      {"the rest counted", "", three, 72,
       "[kestrane] 11/12 done, 0 failed, 1 running, 24s; web7 for 23s, web3 +1"},
      {"not even the oldest", "", three, 50, counts},
  };
  for (const auto& c : cases) {
    const std::string got = progressWithHosts(c.stage, counts, c.running, c.width);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LT(got.size(), c.width) << c.name;
  }
}

}  // namespace
}  // namespace kestrane
