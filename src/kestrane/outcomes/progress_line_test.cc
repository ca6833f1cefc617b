#include "kestrane/outcomes/progress_line.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace kestrane
