// Drawing the status line. It reads the outcome file (appended by each zembo
// as it ends) and walks /proc for the zembo processes below parallel and, on
// workers, parallel's ssh to them.
#include "kestrane/outcomes/progress_line.h"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "base/process.h"
#include "base/small_file.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// The name and parent of a process from /proc/PID/stat ("pid (comm) state ppid ...").
bool readStat(const std::string& pid, std::string& name, pid_t& parent) {
  std::string text = base::readWholeFile("/proc/" + pid + "/stat");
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

progressLine::progressLine(outcomeStore outcomes, size_t total)
    : outcomes_(std::move(outcomes)), total_(total) {}

base::maybeError progressLine::openRelay() {
  auto out = base::makePipe();
  if (!out) return out.err();
  auto err = base::makePipe();
  if (!err) return err.err();
  outRead_ = std::move(out->first);
  outWrite_ = std::move(out->second);
  errRead_ = std::move(err->first);
  errWrite_ = std::move(err->second);
  return std::nullopt;
}

void progressLine::start(pid_t parallel) {
  started_ = std::chrono::steady_clock::now();
  running_ = true;
  // parallel holds the writing ends now; ours would keep the pipes from ending.
  outWrite_.reset();
  errWrite_.reset();
  if (outRead_.valid()) relay_ = std::thread([this] { relay(); });
  thread_ = std::thread([this, parallel] { loop(parallel); });
}

void progressLine::draw(pid_t parallel) {
  if (lineOpen_) return;
  outcomeCounts counts = countOutcomes(readOutcomeText(outcomes_));
  size_t running = parallel > 0 ? countRunningZembo(parallel) : 0;
  long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  base::writeAll(STDERR_FILENO, "\r\033[K" + progressText(counts.done, total_, counts.failed,
                                                          running, seconds, counts.failedBy));
  drawn_ = true;
}

void progressLine::erase() {
  if (drawn_) base::writeAll(STDERR_FILENO, "\r\033[K");
  drawn_ = false;
}

void progressLine::loop(pid_t parallel) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    draw(parallel);
    wake_.wait_for(lock, kRedrawInterval, [this] { return stopping_; });
  }
}

void progressLine::pass(int to, const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  erase();
  base::writeAll(to, std::string_view(data, size));
  lineOpen_ = data[size - 1] != '\n';
}

// Copies parallel's output to our own streams until both pipes end. Once the
// run is over, a pipe that a leftover process still holds open is given up
// after a short quiet time.
void progressLine::relay() {
  constexpr int kQuietAfterEndMs = 200;
  char buf[65536];
  for (;;) {
    struct pollfd fds[2];
    nfds_t n = 0;
    if (outRead_.valid()) fds[n++] = {outRead_.get(), POLLIN, 0};
    if (errRead_.valid()) fds[n++] = {errRead_.get(), POLLIN, 0};
    if (n == 0) return;
    bool ending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ending = stopping_;
    }
    int ready = poll(fds, n, ending ? kQuietAfterEndMs : 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ending) return;
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool isOut = fds[i].fd == outRead_.get();
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        pass(isOut ? STDOUT_FILENO : STDERR_FILENO, buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (isOut ? outRead_ : errRead_).reset();
      }
    }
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
  if (relay_.joinable()) relay_.join();
  running_ = false;
  if (lineOpen_) base::writeAll(STDERR_FILENO, "\n");
  lineOpen_ = false;
  draw(0);
  base::writeAll(STDERR_FILENO, "\n");
}

}  // namespace kestrane
