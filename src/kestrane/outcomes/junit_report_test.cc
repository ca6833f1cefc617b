/*
 * Compares the report with literal XML, from the escaping of single strings up to whole documents
 * and parts of them. Most tests build run and host records in memory and need no files; the last
 * one writes gathered streams to a temporary directory and has junitXml read them back. Because
 * the expected text is exact, a change to indentation, attribute order or number format has to be
 * made here as well.
 */
#include "kestrane/outcomes/junit_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kestrane/outcomes/gathered_output.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {
namespace {

TEST(JunitReport, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  struct row {
    std::string bytes, text;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The row with the NUL gives its length, as a plain literal would end there. "\x07" and "esc"
  // are separate literals because a hex escape takes in every hex digit that follows, and e is
  // one.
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
  runInfo run{.pattern = "web&db", .start = "2026-01-02T03:04:05Z", .seconds = 1.25};
  // w1 has nothing to put in its case, so its tag closes itself. w2 has both a status and a
  // signal, and its message names them in that order. w3 has neither, so its message is the bare
  // outcome; without seconds of their own, w2 and w3 show 0.000.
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
  // web1 succeeded but still gets a body, since its target differs from its name. web2 has the
  // same text for both, so its failure follows the opening tag with no properties between.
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

TEST(JunitReport, TheSuiteTimeIsTheRunsWallTimeNotTheSumOfTheHosts) {
  runInfo run{.pattern = "all", .seconds = 2.5};
  // The hosts add up to 3.5 seconds while the run took 2.5, as when they run side by side, so a
  // sum would show. The start is left unset and gives an empty timestamp.
  std::vector<hostOutcome> hosts = {{.target = "a", .outcome = "ok", .seconds = 2.0},
                                    {.target = "b", .outcome = "ok", .seconds = 1.5}};
  EXPECT_NE(junitXml(run, hosts)
                .find("<testsuite name=\"kestrane\" tests=\"2\" failures=\"0\" "
                      "errors=\"0\" timestamp=\"\" time=\"2.500\">"),
            std::string::npos);
}

TEST(JunitReport, EachCaseCarriesWhatItsHostWroteEscapedAndCutAtTheLimit) {
  // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/kestrane-junit-test.XXXXXX";
  const std::string dir = mkdtemp(name);
  // Each stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before junitXml reads it.
  std::ofstream(gatheredPath(dir, 0, ".out")) << "<ok> & \x1b\n";
  std::ofstream(gatheredPath(dir, 0, ".err")) << "";
  // Ten bytes over the limit, so that the stream is cut and the note added.
  std::ofstream(gatheredPath(dir, 1, ".out")) << std::string(kGatherLimit + 10, 'x');
  std::ofstream(gatheredPath(dir, 1, ".err")) << "disk \xff full\n";
  // The third host never started: no files.
  std::vector<hostOutcome> hosts = {{.target = "w1", .outcome = "ok"},
                                    {.target = "w2", .outcome = "command-failed", .status = 3},
                                    {.target = "w3"}};
  const std::string xml = junitXml({.pattern = "all"}, hosts, dir);
  // The report is already a string in memory, so the directory can go before the checks, and a
  // failed check leaves nothing behind.
  std::filesystem::remove_all(dir);
  // The empty .err file gives no system-err element. A failure prints only the first 600 bytes, as
  // the report holds the whole cut stream of w2.
  EXPECT_NE(xml.find("    <testcase name=\"w1\" classname=\"all\" time=\"0.000\">\n"
                     "      <system-out>&lt;ok&gt; &amp; \xEF\xBF\xBD&#10;</system-out>\n"
                     "    </testcase>\n"),
            std::string::npos)
      << xml.substr(0, 600);
  const std::string cutOut = "      <system-out>" + std::string(kGatherLimit, 'x') +
                             "&#10;(cut: more than 1 MiB; the first 1 MiB is shown)&#10;"
                             "</system-out>\n"
                             "      <system-err>disk \xEF\xBF\xBD full&#10;</system-err>\n"
                             "    </testcase>\n";
  // Starting at the end of the failure element proves that the streams come right after it,
  // standard output first.
  EXPECT_NE(xml.find("</failure>\n" + cutOut), std::string::npos);
  // An outcome that was never set is reported as no-outcome, and the absent files add no elements.
  EXPECT_NE(xml.find("    <testcase name=\"w3\" classname=\"all\" time=\"0.000\">\n"
                     "      <failure type=\"no-outcome\" message=\"no-outcome\"></failure>\n"
                     "    </testcase>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrane
