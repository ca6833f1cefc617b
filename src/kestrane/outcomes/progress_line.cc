// Drawing the status line. It reads the outcome file (appended by each zembo
// as it ends) and walks /proc for the zembo processes below parallel and, on
// workers, parallel's ssh to them.
#include "kestrane/outcomes/progress_line.h"

#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>

#include "base/process.h"
#include "base/small_file.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// A file of /proc, empty for a process that is gone meanwhile.
std::string procText(const std::string& path) {
  auto text = base::readWholeFile(path);
  return text ? *text : "";
}

// The name and parent of a process from /proc/PID/stat ("pid (comm) state ppid ...").
bool readStat(const std::string& pid, std::string& name, pid_t& parent) {
  std::string text = procText("/proc/" + pid + "/stat");
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  return static_cast<bool>(rest >> state >> parent);
}

// The start of a process in clock ticks after boot, field 22 of its stat.
long long startTicks(const std::string& pid) {
  std::string text = procText("/proc/" + pid + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  long long ticks = 0;
  rest >> ticks;
  return ticks;
}

double uptimeSeconds() {
  std::istringstream text(procText("/proc/uptime"));
  double seconds = 0;
  text >> seconds;
  return seconds;
}

// The target of a zembo from its command line, and how long it has run.
runningHost hostOf(pid_t pid, size_t commandWords, double uptime) {
  const std::string id = std::to_string(pid);
  std::string text = procText("/proc/" + id + "/cmdline");
  std::vector<std::string> args;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  runningHost host;
  if (args.size() > commandWords + 1) host.target = args[args.size() - commandWords - 1];
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond > 0) {
    double started = static_cast<double>(startTicks(id)) / static_cast<double>(ticksPerSecond);
    host.seconds = std::max(0L, static_cast<long>(uptime - started));
  }
  return host;
}

size_t terminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

namespace {

// "; web7 for 23s, web3" with the first `named` hosts, and " +2" for those
// left out.
std::string hostsText(const std::vector<runningHost>& running, size_t named) {
  std::string text = "; " + running[0].target + " for " + std::to_string(running[0].seconds) + "s";
  for (size_t i = 1; i < named; ++i) text += ", " + running[i].target;
  if (named < running.size()) text += " +" + std::to_string(running.size() - named);
  return text;
}

}  // namespace

std::string progressWithHosts(const std::string& stage, const std::string& counts,
                              const std::vector<runningHost>& running, size_t width) {
  constexpr std::string_view kTag = "[kestrane] ";
  std::string line = std::string(kTag) + (stage.empty() ? "" : stage + ": ") +
                     counts.substr(std::min(counts.size(), kTag.size()));
  for (size_t named = running.size(); named > 0; --named) {
    std::string more = hostsText(running, named);
    if (line.size() + more.size() < width) return line + more;
  }
  return line;
}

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

size_t countRunningZembo(pid_t ancestor, std::vector<runningHost>* hosts, size_t commandWords) {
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
  const double uptime = hosts ? uptimeSeconds() : 0;
  for (const auto& [pid, zembo] : isZembo) {
    if (!zembo) continue;
    // A zembo below another zembo would be a child of ours: count only the outer one.
    for (pid_t p = parentOf[pid], hops = 0; p > 1 && hops < 64; p = parentOf[p], ++hops) {
      if (isZembo[p]) break;
      if (p == ancestor) {
        ++count;
        if (hosts) {
          // A zembo that is only starting has no command line to read yet.
          runningHost host = hostOf(pid, commandWords, uptime);
          if (!host.target.empty()) hosts->push_back(std::move(host));
        }
        break;
      }
    }
  }
  if (hosts) {
    std::stable_sort(hosts->begin(), hosts->end(), [](const runningHost& a, const runningHost& b) {
      return a.seconds > b.seconds;
    });
  }
  return count;
}

progressLine::progressLine(outcomeStore outcomes, size_t total, std::string stage,
                           size_t commandWords)
    : outcomes_(std::move(outcomes)),
      total_(total),
      stage_(std::move(stage)),
      commandWords_(commandWords) {}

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
  std::vector<runningHost> hosts;
  size_t running = parallel > 0 ? countRunningZembo(parallel, &hosts, commandWords_) : 0;
  for (auto& h : hosts) {
    if (auto it = shown_.find(h.target); it != shown_.end()) h.target = it->second;
  }
  long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  const std::string text =
      progressText(counts.done, total_, counts.failed, running, seconds, counts.failedBy);
  base::writeAll(STDERR_FILENO,
                 "\r\033[K" + progressWithHosts(stage_, text, hosts, terminalWidth()));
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
