// Drawing the status line. It reads the outcome file (appended by each zembo
// as it ends) and walks /proc for the zembo processes below parallel and, on
// workers, parallel's ssh to them.
#include "kestrane/progress_line.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/process.h"
#include "kestrane/fleet_report.h"

namespace kestrane {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The name and parent of a process from /proc/PID/stat ("pid (comm) state ppid ...").
bool readStat(const std::string& pid, std::string& name, pid_t& parent) {
  std::string text = readText("/proc/" + pid + "/stat");
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  return static_cast<bool>(rest >> state >> parent);
}

}  // namespace

std::string progressText(size_t done, size_t total, size_t failed, size_t running, long seconds,
                         const std::map<std::string, size_t>& failedBy) {
  std::string classes;
  for (const auto& [outcome, count] : failedBy) {
    classes += (classes.empty() ? " (" : ", ") + std::to_string(count) + " " + outcome;
  }
  if (!classes.empty()) classes += ")";
  return "[kestrane] " + std::to_string(done) + "/" + std::to_string(total) + " done, " +
         std::to_string(failed) + " failed" + classes + ", " + std::to_string(running) +
         " running, " + std::to_string(seconds) + "s";
}

size_t countRunningZembo(pid_t ancestor) {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, bool> isZembo;
  size_t remote = 0;
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    pid_t parent = 0;
    if (!readStat(pid, name, parent)) continue;
    pid_t self = static_cast<pid_t>(std::stol(pid));
    parentOf[self] = parent;
    isZembo[self] = name == "zembo";
    // A job on a worker is an ssh that parallel started itself.
    if (name == "ssh" && parent == ancestor) ++remote;
  }
  closedir(dir);
  size_t count = remote;
  for (const auto& [pid, zembo] : isZembo) {
    if (!zembo) continue;
    // A zembo below another zembo would be a child of ours: count only the outer one.
    for (pid_t p = parentOf[pid], hops = 0; p > 1 && hops < 64; p = parentOf[p], ++hops) {
      if (isZembo[p]) break;
      if (p == ancestor) {
        ++count;
        break;
      }
    }
  }
  return count;
}

progressLine::progressLine(std::string outcomeFile, size_t total)
    : outcomeFile_(std::move(outcomeFile)), total_(total) {}

void progressLine::start(pid_t parallel) {
  started_ = std::chrono::steady_clock::now();
  running_ = true;
  thread_ = std::thread([this, parallel] { loop(parallel); });
}

void progressLine::draw(pid_t parallel) {
  outcomeCounts counts = countOutcomes(readOutcomeText(outcomeFile_));
  size_t running = parallel > 0 ? countRunningZembo(parallel) : 0;
  long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  base::writeAll(STDERR_FILENO, "\r\033[K" + progressText(counts.done, total_, counts.failed,
                                                          running, seconds, counts.failedBy));
}

void progressLine::loop(pid_t parallel) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    draw(parallel);
    wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; });
  }
}

void progressLine::finish() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  running_ = false;
  draw(0);
  base::writeAll(STDERR_FILENO, "\n");
}

}  // namespace kestrane
