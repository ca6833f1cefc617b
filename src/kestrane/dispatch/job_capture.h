// Where a job's output goes besides parallel: a copy of each stream in the
// files of --output-dir, written as it arrives, and for --gather the head of
// each stream kept in the run's directory instead of passing through
// parallel. Each stream goes through a writer of ours (see stream_copy.h),
// which the job runs as K below; the output directory is open at descriptor
// FD, inherited from kestrane through parallel, and zembo does not get it:
//
//   ( ( zembo ... 2>&1 1>&3 3>&- FD<&- | K --internal-stream-copy FD web1 .err - >&2;
//       exit "${PIPESTATUS[0]}" ) 3>&1 | K --internal-stream-copy FD web1 .out -;
//     exit "${PIPESTATUS[0]}" )
//
// The files are named for the host's inventory name (see outputFileOf), the
// name already made safe here, so that the line holds it as a plain word.
//
// Under --gather the last word of each writer is its file in the run's
// directory (g-N.out, g-N.err) and nothing passes on; for --junit alone the
// same, followed by "pass": the stream passes on as well. Without
// --output-dir FD and the name are "-". The job's status is zembo's in
// every form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kestrane/inventory/host_info.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {

struct outputCapture {
  std::string writer;     // the program the jobs run as the writer: kestrane
  int outputDirFd = -1;   // -1: no copies
  std::string gatherDir;  // empty: the streams pass through parallel
  // For --junit alone: the heads are kept there as under --gather, and the
  // streams still pass through parallel, so the screen stays as it is.
  std::string keepDir;

  bool copies() const { return outputDirFd >= 0; }
  bool gathers() const { return !gatherDir.empty(); }
  bool keeps() const { return !gatherDir.empty() || !keepDir.empty(); }
  bool any() const { return copies() || keeps(); }
};

// The name of the host's files in the output directory, without ".out" or
// ".err": its inventory name, or its target where it has none, made safe.
std::string outputFileOf(const hostInfo& host);
std::vector<std::string> outputFilesOf(const std::vector<hostInfo>& hosts);

// The text that goes before and after a job's command. `fileWord` is the
// name of the host's files (outputFileOf) and `indexWord` the host's
// position in the fleet, each as a word of the line: quoted, or a
// placeholder of parallel's.
struct captureFrame {
  std::string head, tail;
};
captureFrame captureFrameFor(const outputCapture& capture, const std::string& fileWord,
                             const std::string& indexWord);

// The command line with the redirections the capture asks for.
std::string captureCommand(const std::string& command, const outputCapture& capture,
                           const std::string& fileWord, size_t index);

}  // namespace kestrane
