// Walks a directory tree following symbolic links, depth first, each
// directory's entries in ascending byte order of their names. A directory is
// entered only once, under the first path that reaches it: its key is its
// path with every link resolved, and a key already in `seen` is left out with
// no visit and no descent. That keeps cycles out and brings a link to a
// directory elsewhere in under the link's name.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace zembo {

// Called with the path as the walk formed it and its status after following
// links; an error ends the walk.
using visitFn = std::function<base::maybeError(const std::string& path, const struct stat& info)>;

// Returns the first error met: a status that cannot be read (a dangling link
// or a loop of links included), links that cannot be resolved, a directory
// that cannot be listed, or what `fn` returns.
base::maybeError walkFollowingLinks(const std::string& path, std::set<std::string>& seen,
                                    const visitFn& fn);

// `path` with every symbolic link in it replaced by its target (a relative
// target counts from the directory holding the link, an absolute one replaces
// everything before it), then cleaned. Not made absolute: a relative path
// stays relative unless an absolute target is met.
base::result<std::string> resolveLinks(const std::string& path);

// The names in a directory, without "." and "..", in ascending byte order.
base::result<std::vector<std::string>> listDirSorted(const std::string& path);

}  // namespace zembo
