// The test that a host text can go on a command line as a host and nothing
// else: a leading "-" would read as an option to ssh or zembo, and a control
// character would split the lines that carry it.
//
//   hostProblem("web1")       -> nullopt
//   hostProblem("-oProxy=x")  -> "begins with \"-\""
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Why host cannot be used, or nullopt when it can.
std::optional<std::string> hostProblem(std::string_view host);

}  // namespace base
