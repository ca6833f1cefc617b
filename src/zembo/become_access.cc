/*
 * Opens a run's files to the user that sudo switches to, through a recursive setfacl on the
 * target.
 */
#include "zembo/become_access.h"

namespace zembo {

bool needsCommandUserAccess(bool sudo, const std::string& sudoUser) {
  return sudo && !sudoUser.empty() && sudoUser != "root";
}

base::maybeError grantCommandUserAccess(const target& tgt, const std::string& path,
                                        const std::string& user) {
  // Capital X gives execute on directories, and on files only where some user already has it.
  base::command cmd = tgt.runArgs({"setfacl", "-R", "-m", "u:" + user + ":rwX", path});
  cmd.in = base::stdio::null();
  if (auto failed = base::runCommand(cmd)) {
    return failed->wrap("cannot give " + user + " access to " + tgt.place(path) + ": ");
  }
  return std::nullopt;
}

}  // namespace zembo
