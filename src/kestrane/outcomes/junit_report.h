// The JUnit XML report of --junit, one test case per host:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <testsuites>
//     <testsuite name="kestrane" tests="2" failures="1" timestamp="..." time="3.2">
//       <testcase name="web1" classname="web" time="1.2"/>
//       <testcase name="web2" classname="web" time="2.0">
//         <failure type="command-failed" message="command-failed, status 3">disk full</failure>
//         <system-out>...</system-out>
//         <system-err>disk full&#10;</system-err>
//       </testcase>
//     </testsuite>
//   </testsuites>
//
// Every text from a host or the inventory is escaped, and whatever is not
// valid UTF-8 or not allowed in XML becomes U+FFFD, so the file is valid XML
// whatever bytes the hosts wrote. The suite's time is the run's wall time.
// Where the run kept each host's output (--gather, --json), a case carries
// what the host wrote, the first kGatherLimit bytes of each stream that is
// not empty, and a line that says so where a stream was longer.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// The text for XML character data or an attribute value in double quotes.
std::string xmlText(const std::string& bytes);

// The streams of the host at position i are those gathered in `gatherDir`
// for i (see output_files.h); an empty `gatherDir` leaves them out.
std::string junitXml(const runInfo& run, const std::vector<hostOutcome>& hosts,
                     const std::string& gatherDir = "");

// The report in a temporary file beside FILE, renamed over it when complete.
base::maybeError writeJunit(const std::string& path, const runInfo& run,
                            const std::vector<hostOutcome>& hosts, const std::string& gatherDir);

}  // namespace kestrane
