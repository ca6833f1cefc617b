// What the command of a run reads when sudo starts it as another user than
// root: the work directory, or in the command form the decode helper in /tmp.
// mktemp made them for the login user alone (mode 0700), so an ACL entry
// gives the command's user the same access, and nobody else gains any.
//
//   grantCommandUserAccess(tgt, "/tmp/zembo-Ab12Cd", "pgadmin")
//     runs there: setfacl -R -m u:pgadmin:rwX /tmp/zembo-Ab12Cd
#pragma once

#include <string>

#include "base/error.h"
#include "zembo/target.h"

namespace zembo {

// Whether the command's user needs the grant: any user but root.
bool needsCommandUserAccess(bool sudo, const std::string& sudoUser);

// A directory with everything in it, or one file.
base::maybeError grantCommandUserAccess(const target& tgt, const std::string& path,
                                        const std::string& user);

}  // namespace zembo
