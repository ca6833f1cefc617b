// The document of --json: the whole run on standard output as one JSON
// object, the report's fields (see fleet_report.h) and, for each host that
// started, what it wrote:
//
//   "output": {"stdout": "...", "stderr": "...", "cut": {"stdout": false, "stderr": true}}
//
// Each stream counts up to kGatherLimit bytes; a longer one is cut there and
// marked. A stream that is not UTF-8 has each byte that is not shown as
// U+FFFD in its text, and its exact bytes in base64 beside it:
// "output": {..., "base64": {"stderr": "/yB3YXJu"}}. A host that never
// started has "output": null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// The bytes in base64 (RFC 4648, "+" and "/", with padding).
std::string base64Bytes(std::string_view bytes);

// True when the bytes are UTF-8 throughout.
bool isUtf8(std::string_view bytes);

// The document, pretty-printed, with a line end; the streams of the host at
// position i are those gathered in `gatherDir` for i (see output_files.h).
std::string fleetJson(const runInfo& run, const std::vector<hostOutcome>& hosts,
                      const std::string& gatherDir);

}  // namespace kestrane
