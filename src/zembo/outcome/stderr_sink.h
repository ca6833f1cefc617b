// Where a child's standard error goes: straight to ours, or through a pipe to
// a thread that copies it, dropping OpenSSH's post-quantum key-exchange
// warnings when asked to. A thread copies whenever someone wants to see the
// lines (the outcome of the run notes them), and passes them untouched
// unless it filters.
//
//   auto sink = stderrWriter(filterWarnings, noteLine);
//   cmd.err = base::stdio::fd(sink.fd());
//   ... start the child and wait for it ...
//   sink.close();  // every line the child wrote is out now
#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"

namespace zembo {

// Called with each line a child wrote, its line end removed, from the
// copying thread. Empty: nobody looks at the lines.
using stderrLineNote = std::function<void(std::string_view)>;

class stderrSink {
 public:
  stderrSink() = default;  // writes straight to our standard error
  stderrSink(base::uniqueFd writeEnd, std::thread filter);
  stderrSink(stderrSink&&) noexcept = default;
  stderrSink& operator=(stderrSink&& other) noexcept;
  ~stderrSink() { close(); }

  // The descriptor to give the child as its standard error.
  int fd() const { return writeEnd_.valid() ? writeEnd_.get() : 2; }

  // Ends our end of the pipe and waits until the filter is done.
  void close();

 private:
  base::uniqueFd writeEnd_;
  std::thread filter_;
};

// A filtering sink when filterWarnings or onTerminal is set (the latter drops
// ssh's notice that it got no terminal), a copying one when noteLine is set,
// else our own standard error.
stderrSink stderrWriter(bool filterWarnings, stderrLineNote noteLine, bool onTerminal = false);

}  // namespace zembo
