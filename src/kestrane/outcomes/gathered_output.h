// The output of --gather: after the run, each distinct standard output once
// under a header naming the hosts that wrote it (folded, see host_fold.h; by
// their inventory names, with the targets beside where they differ),
// the largest group first, on standard output; then standard error the same
// way on standard error, under headers of its own.
//
//   === web[01-05,07],db1 (7) ===
//   ok
//   === web06 (1) ===
//   (no output)
//   === stderr: web06 (1) ===
//   disk full
//
// Only the first 1 MiB of a host's stream counts and is shown; a longer one
// says so on a line of its own. A body without a line end at its end gets
// one, so that the next header starts a line. Hosts that never started have
// no files and are left out; standard error that is empty gets no group.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrane {

// The bytes of a stream that --gather shows of each host.
constexpr size_t kGatherLimit = 1 << 20;

// One group: the hosts (positions in the run's order) whose stream was the same.
struct outputGroup {
  std::vector<size_t> hosts;
  bool cut = false;
};

// The groups of a stream (".out" or ".err") of the hosts gathered in `dir`,
// largest first, equal sizes in the order of their first host.
std::vector<outputGroup> groupOutputs(const std::string& dir, size_t hosts,
                                      const std::string& stream);

// A host as a header names it: its inventory name and its target.
struct gatheredHost {
  std::string name, target;
};

// The header's hosts: their names folded and, where any name differs from its
// target, the targets of those folded beside in parentheses:
//   web[1-2],db1 (10.0.0.[5-6],10.0.0.9)
std::string gatheredLabel(const std::vector<gatheredHost>& hosts);

// Prints both streams' groups as above.
void printGathered(const std::string& dir, const std::vector<gatheredHost>& hosts);

}  // namespace kestrane
