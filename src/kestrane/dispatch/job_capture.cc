// The redirections of a captured job, as bash text.
#include "kestrane/dispatch/job_capture.h"

#include "kestrane/dispatch/bash_word.h"

namespace kestrane {

namespace {

// "| tee -- FILE" with tee's copy going to `to` (a redirection, or nothing
// for the job's own stream).
std::string teeTo(const std::string& file, const std::string& to) {
  return "| tee -- " + shellWord(file) + (to.empty() ? "" : " " + to);
}

}  // namespace

std::string captureCommand(const std::string& command, const outputCapture& capture,
                           const std::string& target, size_t index) {
  const bool gather = !capture.gatherDir.empty();
  const std::string keptOut = gather ? gatheredPath(capture.gatherDir, index, ".out") : "";
  const std::string keptErr = gather ? gatheredPath(capture.gatherDir, index, ".err") : "";
  if (capture.outputDir.empty()) {
    if (!gather) return command;
    return command + " >" + shellWord(keptOut) + " 2>" + shellWord(keptErr);
  }
  const std::string base = capture.outputDir + "/" + safeFileName(target);
  const std::string errTo = gather ? ">" + shellWord(keptErr) : ">&2";
  const std::string outTo = gather ? ">" + shellWord(keptOut) : "";
  return "( ( " + command + " 2>&1 1>&3 3>&- " + teeTo(base + ".err", errTo) +
         "; exit \"${PIPESTATUS[0]}\" ) 3>&1 " + teeTo(base + ".out", outTo) +
         "; exit \"${PIPESTATUS[0]}\" )";
}

}  // namespace kestrane
