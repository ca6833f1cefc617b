// The check of the -i/--identity values on kestrane's command line. Ansible
// users type "-i staging.ini" for an inventory; kestrane hands -i to every
// zembo as its SSH key, so a value that holds no SSH key stops the run before
// any host is looked up.
//
//   -i staging.ini web ./deploy.sh
//     -> Error: -i names "staging.ini", which is not an SSH key; ...
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

// The value of every identity option among the pass-through zembo options, as
// zembo reads them: "-i X", "--identity X", "--identity=X", "-iX" and "-i=X".
// The word after any other value-taking option is that option's value.
std::vector<std::string> identityValues(const std::vector<std::string>& zemboFlags);

// True when the path names a readable regular file whose first line begins
// with "-----BEGIN " (a private key) or whose first word is an SSH key or
// certificate type such as "ssh-ed25519" (a public key).
bool holdsSshKey(const std::string& path);

// The error for the first identity value that holds no SSH key, if any.
base::maybeError checkIdentities(const std::vector<std::string>& zemboFlags);

}  // namespace kestrane
