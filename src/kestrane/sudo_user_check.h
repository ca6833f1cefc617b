// The check of the --sudo-user values among the zembo options on kestrane's
// command line: each must be a plain user name, as zembo itself demands, so
// that a fleet with a bad one starts no zembo at all.
//
//   --sudo-user 'app:rwx,o:' all ./deploy.sh
//     -> Error: invalid --sudo-user "app:rwx,o:": holds ":"
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

// The error for the first --sudo-user value ("--sudo-user X" or
// "--sudo-user=X") that is not a plain user name; an empty one is sudo's
// default and passes.
base::maybeError checkSudoUsers(const std::vector<std::string>& zemboFlags);

}  // namespace kestrane
