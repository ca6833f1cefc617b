#include "zembo/become_access.h"

namespace zembo {

bool needsWorkDirAccess(bool sudo, const std::string& sudoUser) {
  return sudo && !sudoUser.empty() && sudoUser != "root";
}

base::maybeError grantWorkDirAccess(const target& tgt, const std::string& dir,
                                    const std::string& user) {
  base::command cmd = tgt.runArgs({"setfacl", "-R", "-m", "u:" + user + ":rwX", dir});
  cmd.in = base::stdio::null();
  if (auto failed = base::runCommand(cmd)) {
    return failed->wrap("cannot give " + user + " access to " + tgt.place(dir) + ": ");
  }
  return std::nullopt;
}

}  // namespace zembo
