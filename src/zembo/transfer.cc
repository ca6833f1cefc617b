/*
 * Runs tar in the target directory, directly or through ssh, with an archive on its standard
 * input.
 */
#include "zembo/transfer.h"

#include "base/env_value.h"
#include "base/process.h"
#include "base/shell_quote.h"
#include "zembo/ssh.h"
#include "zembo/stderr_filter.h"

namespace zembo {

// Placeholder until the directory is archived: an empty archive.
base::maybeError copyToRemote(const config& cfg, const std::string& remoteDir) {
  base::command cmd;
  if (base::isLocalhost(cfg.host)) {
    cmd = {.program = "tar", .args = {"xpf", "-", "-C", remoteDir}};
  } else {
    // A shell parses this text, so the directory needs quoting; the local tar gets it as a plain
    // argument.
    cmd = sshCommand(cfg, "tar xpf - -C " + base::shellSingleQuote(remoteDir));
  }
  stderrSink sink = stderrWriter(cfg);
  // Two 512-byte zero blocks are tar's end marker.
  cmd.in = base::stdio::text(std::string(1024, '\0'));
  cmd.err = base::stdio::fd(sink.fd());
  auto failed = base::runCommand(cmd);
  sink.close();
  if (failed) return failed->wrap("copy failed: ");
  return std::nullopt;
}

}  // namespace zembo
