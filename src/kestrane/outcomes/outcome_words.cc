#include "kestrane/outcomes/outcome_words.h"

#include <array>

namespace kestrane {

namespace {

// zembo writes all but the last two: kestrane itself says "no-outcome" for a host
// without a line and "not-started" for one a stopped run never started.
constexpr std::array<std::string_view, 14> kOutcomeWords = {
    "ok",         "unreachable",     "auth",           "before-failed",
    "env-failed", "transfer-failed", "command-failed", "signal",
    "error",      "connection-lost", "timeout",        "interrupted",
    "no-outcome", "not-started",
};

}  // namespace

bool isKnownOutcome(std::string_view word) {
  for (std::string_view known : kOutcomeWords) {
    if (word == known) return true;
  }
  return false;
}

}  // namespace kestrane
