// Installing the helpers, here or over ssh, and the paths they are given.
#include "zembo/helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/process.h"
#include "base/shell_quote.h"
#include "base/sys_error.h"

namespace zembo {

namespace {

base::maybeError writeLocalFile(const std::string& path, std::string_view script,
                                helperInstall how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= how == helperInstall::exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC;
  base::uniqueFd fd(::open(path.c_str(), flags, 0755));
  if (!fd.valid()) return base::fileError("open", path, errno);
  if (!base::writeAll(fd.get(), script)) return base::fileError("write", path, errno);
  if (::close(fd.release()) != 0) return base::fileError("close", path, errno);
  return std::nullopt;
}

std::string installCommand(const std::string& remotePath, helperInstall how) {
  std::string path = base::quoteIfNeeded(remotePath);
  if (how == helperInstall::rewrite) return "cat > " + path + " && chmod +x " + path;
  // In /tmp another user may have planted anything at the name, a FIFO or a
  // link to a device included. The helper is finished under a fresh name of
  // mktemp's and then linked to its own: link(2) fails on any entry that
  // stands there and follows nothing. ln puts the link inside a directory
  // found at the name instead, which the -ef test catches.
  return "umask 077 && t=$(mktemp " + base::quoteIfNeeded(remotePath + ".XXXXXX") +
         ") && { cat > \"$t\" && chmod +x \"$t\" && ln \"$t\" " + path + " && [ \"$t\" -ef " +
         path + " ]; s=$?; rm -f \"$t\"; exit $s; }";
}

}  // namespace

bool wantsAskpass(bool sudo) {
  const char* pass = std::getenv("LC_SUDO_PASS");
  return sudo && pass != nullptr && *pass != '\0';
}

helperPaths workDirHelperPaths(const std::string& workDir, bool askpass) {
  return {.askpass = askpass ? workDir + "/.zembo-askpass" : "",
          .decode = workDir + "/.zembo-decode-env"};
}

helperPaths tmpHelperPaths(const std::string& pid, bool askpass) {
  return {.askpass = askpass ? "/tmp/.zembo-askpass-" + pid : "",
          .decode = "/tmp/.zembo-decode-env-" + pid};
}

base::maybeError copyHelper(const target& tgt, const std::string& remotePath,
                            std::string_view script, std::string_view label, helperInstall how) {
  if (tgt.isLocal()) {
    auto failed = writeLocalFile(remotePath, script, how);
    if (failed) return failed->wrap("failed to write " + std::string(label) + " helper: ");
    return std::nullopt;
  }
  base::command cmd = tgt.runShell(installCommand(remotePath, how));
  cmd.in = base::stdio::text(std::string(script));
  cmd.out = base::stdio::captureAtMost(kHostAnswerMaxBytes);
  cmd.err = base::stdio::toStdout();
  std::string output;
  auto failed = base::runCommand(cmd, &output);
  if (!failed) return std::nullopt;
  const std::string prefix = "failed to copy " + std::string(label) + " helper: ";
  if (output.size() >= kHostAnswerMaxBytes) return failed->wrap(prefix);
  return failed->wrap(prefix, ": " + output);
}

base::maybeError copyAskpassHelper(const target& tgt, const std::string& remotePath,
                                   helperInstall how) {
  return copyHelper(tgt, remotePath, kAskpassHelper, "askpass", how);
}

std::string remoteDecodeHelper() {
  const size_t firstLine = kDecodeHelper.find('\n') + 1;
  return std::string(kDecodeHelper.substr(0, firstLine)) + std::string(kForwardingCheck) +
         std::string(kDecodeHelper.substr(firstLine));
}

base::maybeError copyDecodeHelper(const target& tgt, const std::string& remotePath,
                                  helperInstall how) {
  // Here the values cannot be lost on the way.
  const std::string script = tgt.isLocal() ? std::string(kDecodeHelper) : remoteDecodeHelper();
  return copyHelper(tgt, remotePath, script, "decode-env", how);
}

}  // namespace zembo
