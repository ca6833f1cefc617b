/*
 * Builds a setfacl command and runs it on the target; a failure comes back naming the user and the
 * path.
 */
#include "zembo/helpers/become_access.h"

namespace zembo {

bool needsCommandUserAccess(bool sudo, const std::string& sudoUser) {
  return sudo && !sudoUser.empty() && sudoUser != "root";
}

std::vector<std::string> commandUserAclArgs(const std::string& path, const std::string& user) {
  // Capital X gives execute only on directories and files that already have it for somebody.
  return {"setfacl", "-R", "-m", "u:" + user + ":rX", path};
}

base::maybeError grantCommandUserAccess(const target& tgt, const std::string& path,
                                        const std::string& user) {
  base::command cmd = tgt.runArgs(commandUserAclArgs(path, user));
  cmd.in = base::stdio::null();
  if (auto failed = base::runCommand(cmd)) {
    return failed->wrap("cannot give " + user + " access to " + tgt.place(path) + ": ");
  }
  return std::nullopt;
}

}  // namespace zembo
