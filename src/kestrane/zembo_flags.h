// The zembo options of a fleet run, read once here with zembo's own parser
// before any host runs: a typo is one error instead of zembo's usage text
// from every host.
//
//   checkZemboFlags({"--sumary"})       -> "unknown flag: --sumary (did you mean --summary?)"
//   checkZemboFlags({"--timeout", "5x"}) -> "invalid argument \"5x\" for \"--timeout\" flag: ..."
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrane {

// The one option of `known` nearest to `given` when it is near (a few
// letters apart) and no other is as near; empty otherwise.
std::string nearestOption(std::string_view given, const std::vector<std::string>& known);

// The parser's message for the flags, with the nearest option of zembo's or
// kestrane's own where the flag is unknown; nothing when zembo takes them.
base::maybeError checkZemboFlags(const std::vector<std::string>& zemboFlags);

}  // namespace kestrane
