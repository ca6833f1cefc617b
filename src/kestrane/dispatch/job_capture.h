// Where a job's output goes besides parallel: a copy of each stream in the
// files of --output-dir, written as it arrives, and for --gather the streams
// kept in the run's directory instead of passing through parallel.
//
//   output dir only:  ( ( zembo ... 2>&1 1>&3 3>&- | tee -- D/web1.err >&2;
//                         exit "${PIPESTATUS[0]}" ) 3>&1 | tee -- D/web1.out;
//                       exit "${PIPESTATUS[0]}" )
//   gather only:      zembo ... >S/g-0.out 2>S/g-0.err
//
// The job's status is zembo's in every form.
#pragma once

#include <cstddef>
#include <string>

#include "kestrane/outcomes/output_files.h"

namespace kestrane {

struct outputCapture {
  std::string outputDir;  // empty: no copies
  std::string gatherDir;  // empty: the streams pass through parallel
};

// The command line with the redirections the capture asks for.
std::string captureCommand(const std::string& command, const outputCapture& capture,
                           const std::string& target, size_t index);

}  // namespace kestrane
