// The JUnit XML report of --junit, one test case per host:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <testsuites>
//     <testsuite name="kestrane" tests="2" failures="1" timestamp="..." time="3.2">
//       <testcase name="web1" classname="web" time="1.2"/>
//       <testcase name="web2" classname="web" time="2.0">
//         <failure type="command-failed" message="command-failed, status 3">disk full</failure>
//       </testcase>
//     </testsuite>
//   </testsuites>
//
// Every text from a host or the inventory is escaped, and whatever is not
// valid UTF-8 or not allowed in XML becomes U+FFFD, so the file is valid XML
// whatever bytes the hosts wrote.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "kestrane/outcomes/fleet_report.h"

namespace kestrane {

// The text for XML character data or an attribute value in double quotes.
std::string xmlText(const std::string& bytes);

std::string junitXml(const runInfo& run, const std::vector<hostOutcome>& hosts);

// The report in a temporary file beside FILE, renamed over it when complete.
base::maybeError writeJunit(const std::string& path, const runInfo& run,
                            const std::vector<hostOutcome>& hosts);

}  // namespace kestrane
