// A number of hosts given as a count or as a share of the fleet, as --batch
// and --max-fail take it: "5" is five hosts, "20%" a fifth of the fleet.
//
//   --batch 20% of 12 hosts   -> batches of 2 (rounded down, at least 1)
//   --max-fail 10% of 25 hosts -> stop once more than 2 have failed
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace kestrane {

struct hostShare {
  long value = 0;
  bool percent = false;

  // The share as a number of hosts of a fleet of `total`, rounded down.
  size_t of(size_t total) const;
  // As the option was given: "2" or "5%".
  std::string text() const;
};

// "N" or "N%": N an integer, a percentage at most 100; zero only when
// `zeroAllowed`. A usage error names the option otherwise.
base::result<hostShare> parseHostShare(const std::string& option, const std::string& text,
                                       bool zeroAllowed);

// The size of each batch of --batch: the share of the fleet, at least 1.
size_t batchSize(const hostShare& batch, size_t total);

}  // namespace kestrane
