// A writer for a child's standard error that drops OpenSSH's post-quantum
// key-exchange warnings when asked to, and passes everything through untouched
// otherwise. When the run records its outcome, the lines go through a copying
// thread either way, which notes them.
//
//   auto sink = stderrWriter(filterWarnings);
//   cmd.err = base::stdio::fd(sink.fd());
//   ... start the child and wait for it ...
//   sink.close();  // every line the child wrote is out now
#pragma once

#include <cstddef>
#include <thread>

#include "base/unique_fd.h"

namespace zembo {

// Filters lines read from `in` to `out` until end of input: a warning line is
// dropped, any other is written with a line feed in one write. A line may hold
// up to kFilterMaxLineBytes - 1 bytes; a longer one is passed on unfiltered as
// it comes. Input is always read to its end.
inline constexpr size_t kFilterStartLineBytes = 65536;
inline constexpr size_t kFilterMaxLineBytes = 1048576;
void filterStderrLines(int in, int out);

// Copies `in` to `out` unchanged, chunk by chunk, and notes each line for the
// outcome of the run (zembo/outcome.h).
void passStderrLines(int in, int out);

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

// A filtering sink when filterWarnings is set, else our own standard error.
stderrSink stderrWriter(bool filterWarnings);

}  // namespace zembo
