// The redirections of a captured job, as bash text.
#include "kestrane/dispatch/job_capture.h"

#include "kestrane/dispatch/bash_word.h"
#include "kestrane/outcomes/stream_copy.h"

namespace kestrane {

namespace {

constexpr std::string_view kPassOn = "-";

// "| K --internal-stream-copy FD TARGET SUFFIX KEEP", with `to` (a
// redirection, or nothing for the job's own stream) for what passes on.
std::string copyTo(const outputCapture& capture, const std::string& targetWord, size_t index,
                   const std::string& stream, const std::string& to) {
  std::string fd = capture.copies() ? std::to_string(capture.outputDirFd) : std::string(kPassOn);
  std::string keep = capture.gathers() ? shellWord(gatheredPath(capture.gatherDir, index, stream))
                                       : std::string(kPassOn);
  std::string line = "| " + shellWord(capture.writer) + " " + kStreamCopyMode + " " + fd + " " +
                     targetWord + " " + stream + " " + keep;
  return capture.gathers() || to.empty() ? line : line + " " + to;
}

}  // namespace

captureFrame captureFrameFor(const outputCapture& capture, const std::string& targetWord,
                             size_t index) {
  std::string closeDir;
  if (capture.copies())
    closeDir.append(" ").append(std::to_string(capture.outputDirFd)).append("<&-");
  return {.head = "( ( ",
          .tail = " 2>&1 1>&3 3>&-" + closeDir + " " +
                  copyTo(capture, targetWord, index, ".err", ">&2") +
                  "; exit \"${PIPESTATUS[0]}\" ) 3>&1 " +
                  copyTo(capture, targetWord, index, ".out", "") + "; exit \"${PIPESTATUS[0]}\" )"};
}

std::string captureCommand(const std::string& command, const outputCapture& capture,
                           const std::string& targetWord, size_t index) {
  if (!capture.copies() && !capture.gathers()) return command;
  captureFrame frame = captureFrameFor(capture, targetWord, index);
  return frame.head + command + frame.tail;
}

}  // namespace kestrane
