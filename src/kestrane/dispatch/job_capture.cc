// The redirections of a captured job, as bash text.
#include "kestrane/dispatch/job_capture.h"

#include "kestrane/dispatch/bash_word.h"
#include "kestrane/outcomes/stream_copy.h"

namespace kestrane {

namespace {

constexpr std::string_view kPassOn = "-";

// "| K --internal-stream-copy FD NAME SUFFIX KEEP [pass]", with `to` (a
// redirection, or nothing for the job's own stream) for what passes on.
// `indexWord` is the job's position in the fleet as a word of the line.
std::string copyTo(const outputCapture& capture, const std::string& fileWord,
                   const std::string& indexWord, const std::string& stream, const std::string& to) {
  std::string fd = capture.copies() ? std::to_string(capture.outputDirFd) : std::string(kPassOn);
  const std::string& keepDir = capture.gathers() ? capture.gatherDir : capture.keepDir;
  std::string keep = keepDir.empty() ? std::string(kPassOn)
                                     : shellWord(gatheredPrefix(keepDir)) + indexWord + stream;
  std::string line = "| ";
  line.append(shellWord(capture.writer)).append(" ").append(kStreamCopyMode).append(" ");
  line.append(fd).append(" ").append(capture.copies() ? fileWord : std::string(kPassOn));
  line.append(" ").append(stream).append(" ").append(keep);
  if (capture.gathers()) return line;
  if (!capture.keepDir.empty()) line.append(" ").append(kAlsoPassOn);
  return to.empty() ? line : line + " " + to;
}

}  // namespace

std::string outputFileOf(const hostInfo& host) {
  return safeFileName(host.name.empty() ? host.resolved : host.name);
}

std::vector<std::string> outputFilesOf(const std::vector<hostInfo>& hosts) {
  std::vector<std::string> names;
  for (const auto& h : hosts) names.push_back(outputFileOf(h));
  return names;
}

captureFrame captureFrameFor(const outputCapture& capture, const std::string& fileWord,
                             const std::string& indexWord) {
  std::string closeDir;
  if (capture.copies())
    closeDir.append(" ").append(std::to_string(capture.outputDirFd)).append("<&-");
  return {.head = "( ( ",
          .tail = " 2>&1 1>&3 3>&-" + closeDir + " " +
                  copyTo(capture, fileWord, indexWord, ".err", ">&2") +
                  "; exit \"${PIPESTATUS[0]}\" ) 3>&1 " +
                  copyTo(capture, fileWord, indexWord, ".out", "") +
                  "; exit \"${PIPESTATUS[0]}\" )"};
}

std::string captureCommand(const std::string& command, const outputCapture& capture,
                           const std::string& fileWord, size_t index) {
  if (!capture.any()) return command;
  captureFrame frame = captureFrameFor(capture, fileWord, std::to_string(index));
  return frame.head + command + frame.tail;
}

}  // namespace kestrane
