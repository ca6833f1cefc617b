// Fuzzes zembo's command line: the option parser, the choice of the
// invocation form and the configuration, ssh arguments and command string
// built from it. Input: the words of a command line joined by NUL bytes.
#include <algorithm>
#include <cstdlib>

#include "fuzz_input.h"
#include "zembo/cli.h"
#include "zembo/inputs/options.h"
#include "zembo/remote/host_command.h"
#include "zembo/remote/target.h"

namespace {

// Whatever the options were, the words from the first positional on are kept
// unchanged and in order.
void checkPositionalsKept(const std::vector<std::string>& args, const zembo::options& opts) {
  if (opts.positionals.size() > args.size()) std::abort();
  if (!std::equal(opts.positionals.rbegin(), opts.positionals.rend(), args.rbegin())) std::abort();
}

void buildRun(const zembo::options& opts, bool separatorSeen) {
  auto form = zembo::chooseForm(opts, separatorSeen);
  if (!form) return;
  zembo::config cfg = zembo::buildConfig(opts, *form, zembo::configFile{});
  if (cfg.host != opts.positionals.front()) std::abort();
  auto args = zembo::sshBaseArgs({.host = cfg.host,
                                  .port = cfg.port,
                                  .identity = cfg.identity,
                                  .acceptNewHostKeys = cfg.acceptNewSSHKeys});
  if (args.size() < 8) std::abort();
  std::string cmdStr = zembo::buildCmdStr({.command = cfg.command,
                                           .sudo = cfg.sudo,
                                           .workDir = "/tmp/zembo-x",
                                           .decodePath = "/tmp/zembo-x/.zembo-decode-env"});
  if (cmdStr.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzz::splitWords(data, size);
  auto opts = zembo::parseOptions(args);
  if (!opts) {
    if (opts.err().message().empty()) std::abort();
    return 0;
  }
  if (opts->help || opts->version) return 0;
  checkPositionalsKept(args, *opts);
  buildRun(*opts, std::find(args.begin(), args.end(), "--") != args.end());
  return 0;
}
