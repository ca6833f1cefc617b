// The work directory of a run whose command sudo starts as another user than
// root: mktemp made it for the login user alone (mode 0700), so that user's
// ACL gives the command's user the same access, and nobody else gains any.
//
//   grantWorkDirAccess(tgt, "/tmp/zembo-Ab12Cd", "pgadmin")
//     runs there: setfacl -R -m u:pgadmin:rwX /tmp/zembo-Ab12Cd
#pragma once

#include <string>

#include "base/error.h"
#include "zembo/target.h"

namespace zembo {

// Whether the command's user needs the grant: any user but root.
bool needsWorkDirAccess(bool sudo, const std::string& sudoUser);

base::maybeError grantWorkDirAccess(const target& tgt, const std::string& dir,
                                    const std::string& user);

}  // namespace zembo
