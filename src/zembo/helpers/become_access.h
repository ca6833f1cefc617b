// What the command of a run reads when sudo starts it as another user than
// root: the work directory, or in the command form the decode helper in /tmp.
// mktemp made them for the login user alone (mode 0700), so an ACL entry
// gives the command's user read and execute there, and nobody else gains any.
// Never write: the login user's helpers, the askpass helper above all, which
// sudo runs as the login user, must stay out of that user's reach, and with
// write on a directory it could put a file of its own at their names. The
// askpass helper is installed after the grant, so it gets no entry at all.
//
//   grantCommandUserAccess(tgt, "/tmp/zembo-Ab12Cd", "pgadmin")
//     runs there: setfacl -R -m u:pgadmin:rX /tmp/zembo-Ab12Cd
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "zembo/remote/target.h"

namespace zembo {

// Whether the command's user needs the grant: any user but root.
bool needsCommandUserAccess(bool sudo, const std::string& sudoUser);

// The setfacl argument vector of the grant: "setfacl -R -m u:<user>:rX <path>".
std::vector<std::string> commandUserAclArgs(const std::string& path, const std::string& user);

// A directory with everything in it, or one file.
base::maybeError grantCommandUserAccess(const target& tgt, const std::string& path,
                                        const std::string& user);

}  // namespace zembo
