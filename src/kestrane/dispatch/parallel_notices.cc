// The copy of parallel's standard error that leaves out its --halt notices.
#include "kestrane/dispatch/parallel_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane {

namespace {

constexpr std::string_view kJobFailed = "parallel: This job failed:";
constexpr std::string_view kNoMoreJobs = "parallel: Starting no more jobs. Waiting for ";
// What parallel says when its test of the process limit was slow, on a busy
// machine: nothing a host did.
constexpr std::string_view kSlowStart = "parallel: Warning: Starting ";
constexpr std::string_view kSlowStartTail = " sec.";
constexpr std::string_view kAdjustJobs =
    "parallel: Warning: Consider adjusting -j. Press CTRL-C to stop.";
// A line longer than this is passed on in pieces, unexamined.
constexpr size_t kLongestLine = 1 << 20;

// Line by line: a notice is dropped, and after "This job failed:" the job's
// line too. A host's last line without its line end has the notice glued to
// it: that line keeps its text and gets the line end.
class noticeDrop {
 public:
  noticeDrop(const std::function<void(std::string_view)>& write, bool haltNotices)
      : write_(write), haltNotices_(haltNotices) {}

  void feed(std::string_view data) {
    while (!data.empty()) {
      size_t lf = data.find('\n');
      std::string_view piece = data.substr(0, lf);
      data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
      if (lf == std::string_view::npos) {
        partial(piece);
      } else {
        line_.append(piece);
        whole();
      }
    }
  }

  void end() {
    if (!line_.empty() && !skipping_) write_(line_);
    line_.clear();
  }

 private:
  void partial(std::string_view piece) {
    line_.append(piece);
    if (line_.size() < kLongestLine) return;
    if (!skipping_) write_(line_);
    line_.clear();
    passing_ = true;
  }

  void whole() {
    std::string_view line = line_;
    if (skipping_) {
      skipping_ = passing_ = false;
    } else if (passing_) {
      write_(line_ + "\n");
      passing_ = false;
    } else if (line == kAdjustJobs ||
               (line.starts_with(kSlowStart) && line.ends_with(kSlowStartTail) &&
                line.find(" processes took > ") != std::string_view::npos)) {
    } else if (haltNotices_ && line.starts_with(kNoMoreJobs)) {
    } else if (haltNotices_ && line.ends_with(kJobFailed)) {
      line.remove_suffix(kJobFailed.size());
      if (!line.empty()) write_(std::string(line) + "\n");
      skipping_ = true;
    } else {
      write_(line_ + "\n");
    }
    line_.clear();
  }

  const std::function<void(std::string_view)>& write_;
  const bool haltNotices_;
  std::string line_;
  bool skipping_ = false;  // the next line is the failed job's
  bool passing_ = false;   // inside a long line, passed on in pieces
};

}  // namespace

void dropParallelNotices(int in, const std::function<void(std::string_view)>& write,
                         bool haltNotices) {
  noticeDrop drop(write, haltNotices);
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drop.feed(std::string_view(chunk, static_cast<size_t>(n)));
  }
  drop.end();
}

base::maybeError parallelNotices::open(int to, bool haltNotices) {
  auto ends = base::makePipe();
  if (!ends) return ends.err();
  int copy = fcntl(to, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return base::error("cannot copy the standard error descriptor");
  to_.reset(copy);
  read_ = std::move(ends->first);
  write_ = std::move(ends->second);
  copy_ = std::thread([this, haltNotices] {
    dropParallelNotices(
        read_.get(), [this](std::string_view text) { base::writeAll(to_.get(), text); },
        haltNotices);
  });
  return std::nullopt;
}

void parallelNotices::finish() {
  write_.reset();
  if (copy_.joinable()) copy_.join();
  read_.reset();
  to_.reset();
}

}  // namespace kestrane
