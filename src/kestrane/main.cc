// kestrane: runs zembo on the hosts of Ansible host patterns through GNU parallel.
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "kestrane/cli.h"
#include "kestrane/dispatch/password_server.h"
#include "kestrane/outcomes/stream_copy.h"

namespace {

// The modes in which a fleet's jobs run kestrane itself (see stream_copy.h and
// password_server.h); nothing when the words ask for none.
std::optional<int> runJobMode(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == kestrane::kStreamCopyMode) return kestrane::streamCopyMain(rest);
  if (args[0] == kestrane::kBecomePassMode) return kestrane::becomePassMain(rest);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  base::ignoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = runJobMode(args)) return *status;
  return kestrane::kestraneMain(args);
}
