// Copying the local directory of a run into the work directory on the host,
// as a tar archive streamed through a pipe into the far side's `tar`: a
// producer thread walks the tree and writes the archive into the pipe while
// `tar` (through ssh, or here for a local host) extracts it. Nothing is
// stored on either side, and memory stays bounded by one directory listing
// per level, the set of directories entered, and one copy buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "zembo/transfer/tar_writer.h"

namespace zembo {

// The patterns that choose the files sent: include, when it has any, else exclude.
struct fileFilters {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

// The whole transfer of root into the far side's `tar`, the command `extract`
// that reads the archive on its standard input (its standard error set by the
// caller); errors begin with "copy failed: ". When the walk fails, its error
// is the one reported, unless it only says that the far side stopped reading,
// in which case the far side's own failure is more telling.
base::maybeError copyToRemote(base::command extract, const std::string& root,
                              const fileFilters& filters);

// Writes an entry for everything below root that the patterns keep, in walk
// order; the root itself gets none. Does not finish the archive.
base::maybeError buildTarArchive(tarWriter& tw, const std::string& root,
                                 const fileFilters& filters);

// Whether the file at relPath is left out: with include patterns, unless one
// matches; otherwise when an exclude pattern matches. Never asked for
// directories, which are always kept.
bool shouldSkip(const std::string& relPath, const std::vector<std::string>& include,
                const std::vector<std::string>& exclude);

// One pattern against a file: a trailing "/" is dropped; a pattern holding
// "/" is matched against the whole relative path, any other against the last
// element (name).
bool matchesGlob(std::string_view pattern, std::string_view name, std::string_view relPath);

}  // namespace zembo
