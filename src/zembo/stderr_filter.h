// The line filter for a child's standard error that drops OpenSSH's
// post-quantum key-exchange warnings; zembo/stderr_sink.h runs it beside the
// child.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace zembo {

// Filters lines read from `in` to `out` until end of input: a warning line is
// dropped, any other is written with a line feed in one write and given to
// noteLine. A line may hold up to kFilterMaxLineBytes - 1 bytes; a longer one
// is passed on unfiltered as it comes. Input is always read to its end.
inline constexpr size_t kFilterStartLineBytes = 65536;
inline constexpr size_t kFilterMaxLineBytes = 1048576;
void filterStderrLines(int in, int out, const std::function<void(std::string_view)>& noteLine);

}  // namespace zembo
