#include "kestrane/outcomes/junit_report.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

TEST(JunitReport, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  struct row {
    std::string bytes, text;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<row> rows = {
      {"plain text", "plain text"},
      {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
      {"]]>", "]]&gt;"},
      {"tab\tnl\ncr\r", "tab&#9;nl&#10;cr&#13;"},
      {std::string("nul\0bel", 7) + "\x07" + "esc\x1b", "nul" + fffd + "bel" + fffd + "esc" + fffd},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA7"},
      {"\xFF\xFE", fffd + fffd},
      {"\xC3(", fffd + "("},                            // a lead byte without its follower
      {"\xC0\xAF", fffd + fffd},                        // an overlong "/"
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xEF\xBF\xBE", fffd},                           // U+FFFE
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"cut \xE2\x82", "cut " + fffd + fffd},           // cut in the middle
  };
  for (const auto& r : rows) EXPECT_EQ(xmlText(r.bytes), r.text) << r.text;
}

TEST(JunitReport, OneTestCasePerHostAndAFailureForEveryOutcomeButOk) {
  runInfo run{.pattern = "web&db", .start = "2026-01-02T03:04:05Z"};
  std::vector<hostOutcome> hosts = {
      {.target = "w1", .outcome = "ok", .status = 0, .seconds = 1.25},
      {.target = "w2", .outcome = "signal", .status = 255, .signal = 9, .stderrLine = "<killed>"},
      {.target = "w3", .outcome = "not-started"},
  };
  EXPECT_EQ(junitXml(run, hosts),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
            "  <testsuite name=\"kestrane\" tests=\"3\" failures=\"2\" errors=\"0\" "
            "timestamp=\"2026-01-02T03:04:05Z\" time=\"1.250\">\n"
            "    <testcase name=\"w1\" classname=\"web&amp;db\" time=\"1.250\"/>\n"
            "    <testcase name=\"w2\" classname=\"web&amp;db\" time=\"0.000\">\n"
            "      <failure type=\"signal\" message=\"signal, status 255, signal 9\">"
            "&lt;killed&gt;</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"w3\" classname=\"web&amp;db\" time=\"0.000\">\n"
            "      <failure type=\"not-started\" message=\"not-started\"></failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n</testsuites>\n");
}

TEST(JunitReport, NamesEachCaseByItsInventoryNameWithTheTargetBeside) {
  runInfo run{.pattern = "all", .start = "2026-01-02T03:04:05Z"};
  std::vector<hostOutcome> hosts = {
      {.target = "deploy@10.0.0.5", .outcome = "ok", .name = "web1"},
      {.target = "web2", .outcome = "refused", .stderrLine = "why", .name = "web2"},
  };
  const std::string xml = junitXml(run, hosts);
  EXPECT_NE(xml.find("    <testcase name=\"web1\" classname=\"all\" time=\"0.000\">\n"
                     "      <properties>\n"
                     "        <property name=\"target\" value=\"deploy@10.0.0.5\"/>\n"
                     "      </properties>\n"
                     "    </testcase>\n"
                     "    <testcase name=\"web2\" classname=\"all\" time=\"0.000\">\n"
                     "      <failure type=\"refused\" message=\"refused\">why</failure>\n"),
            std::string::npos)
      << xml;
}

}  // namespace
}  // namespace kestrane
