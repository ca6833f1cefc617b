// parallel's standard error in a rollout, without parallel's own notices
// about its --halt: "parallel: This job failed:" with the whole job line
// after it, and "parallel: Starting no more jobs. Waiting for N jobs to
// finish.", and its warning that starting its jobs was slow ("Starting 13
// processes took > 2 sec.", "Consider adjusting -j."). kestrane says in its
// own words which host stopped the stage;
// every other byte, the hosts' output included, is passed on as it came.
//
//   parallelNotices notices;
//   if (auto failed = notices.open(STDERR_FILENO, true)) ...
//   cmd.err = notices.childStderr();
//   ... start parallel ...
//   notices.started();   // our copy of the writing end goes
//   ... wait for parallel ...
//   notices.finish();    // everything parallel wrote is out now
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/process.h"
#include "base/unique_fd.h"

namespace kestrane {

// Copies `in` to `write` line by line, dropping the notices, until `in` ends;
// without `haltNotices` only the warning about a slow start, which the
// fleet's default of 32 jobs at once brings on a busy machine.
void dropParallelNotices(int in, const std::function<void(std::string_view)>& write,
                         bool haltNotices = true);

class parallelNotices {
 public:
  parallelNotices() = default;
  ~parallelNotices() { finish(); }
  parallelNotices(const parallelNotices&) = delete;
  parallelNotices& operator=(const parallelNotices&) = delete;

  // The pipe, and the copying thread that writes to a copy of `to`.
  base::maybeError open(int to, bool haltNotices);
  base::stdio childStderr() const { return base::stdio::fd(write_.get()); }
  void started() { write_.reset(); }
  // Waits until the copy is done; calling it again does nothing.
  void finish();

 private:
  base::uniqueFd read_, write_, to_;
  std::thread copy_;
};

}  // namespace kestrane
