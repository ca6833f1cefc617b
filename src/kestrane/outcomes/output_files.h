// The names of the files a host's output goes to: its own files in the
// directory of --output-dir, and the files of --gather in the run's
// directory.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane {

// A host's name (its inventory name, or its target where it has none) as one
// file name, from an allow list: letters, digits and "._-@:+,=" stay, every
// other byte is written "%XX" (upper-case hex), and so are a "." or "-" in
// front, so that no file is hidden or read as an option. Two names never
// share a file. A form longer than kMaxFileNameBytes keeps its first bytes
// and ends in "%%" and a hash of the whole name (which "%XX" never writes).
std::string safeFileName(const std::string& name);

// The longest name safeFileName gives, so that ".out" and ".err" still fit.
inline constexpr size_t kMaxFileNameBytes = 240;

// Whether `name` is one that safeFileName could have given: the writers of
// the jobs take no other.
bool isSafeFileName(const std::string& name);

// The file of --gather for a stream (".out" or ".err") of the host at
// `index`: the prefix, the index and the stream.
std::string gatheredPath(const std::string& gatherDir, size_t index, const std::string& stream);
std::string gatheredPrefix(const std::string& gatherDir);

}  // namespace kestrane
