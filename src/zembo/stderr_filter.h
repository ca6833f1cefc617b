// A writer for a child's standard error that drops OpenSSH's post-quantum
// key-exchange warnings when quantumWarn is off, and passes everything through
// untouched when it is on. When the run records its outcome, the lines go
// through a copying thread either way, which notes them.
//
//   auto sink = stderrWriter(cfg);
//   cmd.err = base::stdio::fd(sink.fd());
//   ... start the child and wait for it ...
//   sink.close();  // every line the child wrote is out now
#pragma once

#include <re2/re2.h>

#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "zembo/config.h"

namespace zembo {

// "(?i)" and the four warning patterns; compiled once at start-up.
const re2::RE2& pqWarningRe();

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

  // closeStderr: ends our end of the pipe and waits until the filter is done.
  void close();

 private:
  base::uniqueFd writeEnd_;
  std::thread filter_;
};

stderrSink stderrWriter(const config& cfg);

}  // namespace zembo
