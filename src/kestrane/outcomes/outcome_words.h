// The outcome words a run can end with. An outcome line comes from a zembo
// process, and on workers from another machine: only these words are taken
// from it, anything else counts as "no-outcome".
#pragma once

#include <string_view>

namespace kestrane {

bool isKnownOutcome(std::string_view word);

}  // namespace kestrane
