// The helpers' paths, and their installation through the target.
#include "zembo/helpers/helpers.h"

#include <cstdlib>

#include "base/shell_quote.h"

namespace zembo {

bool wantsAskpass(bool sudo, const base::environment& env) {
  // Unset and empty count alike.
  return sudo && !env.get("LC_SUDO_PASS").value_or("").empty();
}

helperPaths workDirHelperPaths(const std::string& workDir, bool askpass) {
  return {.askpass = askpass ? workDir + "/.zembo-askpass" : "",
          .decode = workDir + "/.zembo-decode-env"};
}

helperPaths tmpHelperPaths(const std::string& pid, bool askpass) {
  return {.askpass = askpass ? "/tmp/.zembo-askpass-" + pid : "",
          .decode = "/tmp/.zembo-decode-env-" + pid};
}

std::string askpassHelperFor(std::string_view encodedPassword) {
  // Five is the length of the mark.
  if (encodedPassword.starts_with("_b64:")) encodedPassword.remove_prefix(5);
  // The script deletes itself before printing. tr turns the URL-safe characters _ and - back into
  // / and +, which base64 -d expects.
  return "#!/bin/sh\nrm -f -- \"$0\"\nprintf '%s\\n' " + base::shellSingleQuote(encodedPassword) +
         " | tr -- '_-' '/+' | base64 -d\n";
}

void withholdSudoPassword(const target& tgt) {
  tgt.withhold("LC_SUDO_PASS");
  tgt.withhold("ZEMBO_VAL_SUDO_PASS");
}

base::maybeError copyAskpassHelper(const target& tgt, const std::string& remotePath) {
  const auto& env = tgt.childEnvironment();
  const char* own = std::getenv("LC_SUDO_PASS");
  // A target with an environment of its own is asked alone: if the password is unset there, the
  // result is empty, not our process's value.
  const std::string_view pass = env ? env->get("LC_SUDO_PASS").value_or("") : own ? own : "";
  return tgt.installFile(remotePath, askpassHelperFor(pass), "askpass helper",
                         fileInstall::exclusive);
}

std::string remoteDecodeHelper() {
  // The index just past the first line feed, 10 for "#!/bin/sh", so the check goes in below the
  // interpreter line.
  const size_t firstLine = kDecodeHelper.find('\n') + 1;
  return std::string(kDecodeHelper.substr(0, firstLine)) + std::string(kForwardingCheck) +
         std::string(kDecodeHelper.substr(firstLine));
}

std::string sudoDecodeHelper(std::string_view helper) {
  // The helper must end in a line feed and not be empty, or the size would wrap. For "a\nb\n" the
  // body is "a\nb" and "a\n" is kept.
  std::string_view body = helper.substr(0, helper.size() - 1);  // its final line feed
  return std::string(helper.substr(0, body.rfind('\n') + 1)) + std::string(kSudoCommandTail);
}

base::maybeError copyDecodeHelper(const target& tgt, const std::string& remotePath, fileInstall how,
                                  bool endGroupUnderSudo) {
  std::string script =
      tgt.mayLoseForwardedValues() ? remoteDecodeHelper() : std::string(kDecodeHelper);
  // The check sits near the top and only the last line is replaced, so a script can carry both.
  if (endGroupUnderSudo) script = sudoDecodeHelper(script);
  return tgt.installFile(remotePath, script, "decode-env helper", how);
}

}  // namespace zembo
