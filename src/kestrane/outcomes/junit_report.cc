// Writing the JUnit report.
#include "kestrane/outcomes/junit_report.h"

#include <cstdio>

#include "base/small_file.h"
#include "base/sys_error.h"
#include "kestrane/outcomes/gathered_stream.h"

namespace kestrane {

namespace {

// U+FFFD as UTF-8 bytes; xmlText appends them directly, without decoding them again.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when
// the bytes there are not one.
size_t utf8Sequence(const std::string& s, size_t at, unsigned& point) {
  // The cast matters where char is signed: a byte from 0x80 up would turn negative and fail the
  // shifts and comparisons below.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
  // (0x80 to 0xBF) matches no case and gives 0.
  size_t length = lead < 0x80         ? 1
                  : (lead >> 5) == 6  ? 2
                  : (lead >> 4) == 14 ? 3
                  : (lead >> 3) == 30 ? 4
                                      : 0;
  // Checked before any follower is read, so a sequence cut off by the end of the string is refused
  // without reading past it.
  if (length == 0 || at + length > s.size()) return 0;
  // The mask keeps the lead's payload bits, 0x1f for two bytes. For C3 A9 that leaves 3, and the
  // loop makes (3 << 6) | 0x29 = 0xE9.
  point = length == 1 ? lead : lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    point = (point << 6) | (byte(at + i) & 0x3f);
  }
  // The least code point that needs each length, indexed by length. C0 AF decodes to 0x2F, below
  // 0x80, so it is refused as overlong.
  static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  return length;
}

// XML 1.0's characters: tab, line feed, carriage return and everything from
// the blank on, but for the surrogates and U+FFFE, U+FFFF.
bool allowedInXml(unsigned point) {
  if (point < 0x20) return point == 0x9 || point == 0xa || point == 0xd;
  return point != 0xfffe && point != 0xffff;
}

std::string secondsText(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return buf;
}

// Only the value is escaped; the name goes in as it is and must already be a valid attribute name.
std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + xmlText(value) + "\"";
}

std::string failureOf(const hostOutcome& h) {
  std::string message = h.outcome;
  // Tests whether a status is present, not its value, so a status of 0 would be named too.
  if (h.status) message += ", status " + std::to_string(*h.status);
  if (h.signal) message += ", signal " + std::to_string(*h.signal);
  return "      <failure" + attribute("type", h.outcome) + attribute("message", message) + ">" +
         xmlText(h.stderrLine) + "</failure>\n";
}

// The target beside the inventory name, where they differ.
std::string targetProperty(const hostOutcome& h) {
  if (h.shownName() == h.target) return "";
  return "      <properties>\n        <property" + attribute("name", "target") +
         attribute("value", h.target) + "/>\n      </properties>\n";
}

// What a host wrote on one stream, as the element `tag`; nothing for a
// stream that is empty or was not kept.
std::string streamElement(const char* tag, const streamText& s) {
  if (s.text.empty()) return "";
  std::string text = s.text;
  // Added before the escaping, so the line feeds of this note are written as references like those
  // of the host's text.
  if (s.cut) text += "\n(cut: more than 1 MiB; the first 1 MiB is shown)\n";
  return std::string("      <") + tag + ">" + xmlText(text) + "</" + tag + ">\n";
}

// `out` and `err` go in unescaped: they must be finished elements from streamElement, or empty.
// With nothing to hold, the case closes itself as a single tag.
std::string testCase(const std::string& pattern, const hostOutcome& h, const std::string& out,
                     const std::string& err) {
  std::string head = "    <testcase" + attribute("name", h.shownName()) +
                     attribute("classname", pattern) +
                     attribute("time", secondsText(h.seconds.value_or(0)));
  std::string body = targetProperty(h) + (h.succeeded() ? "" : failureOf(h)) + out + err;
  if (body.empty()) return head + "/>\n";
  return head + ">\n" + body + "    </testcase>\n";
}

}  // namespace

std::string xmlText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    unsigned point = 0;
    size_t length = utf8Sequence(bytes, at, point);
    // An invalid sequence advances by one byte, so the bytes after it are tried afresh: E2 82 at
    // the end gives two replacements. A valid but forbidden character such as U+FFFE is skipped
    // whole and gives one.
    if (length == 0 || !allowedInXml(point)) {
      out += kReplacement;
      at += length ? length : 1;
      continue;
    }
    switch (point) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Kept as they are by a parser only when written as references.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // Copies the sequence's original bytes, so multi-byte characters pass through unchanged.
        out.append(bytes, at, length);
    }
    at += length;
  }
  return out;
}

std::string junitXml(const runInfo& run, const std::vector<hostOutcome>& hosts,
                     const std::string& gatherDir) {
  size_t failures = 0;
  std::string cases;
  // The position in `hosts` also picks the gathered files, so the vector must keep the order the
  // run's indexes were given in. The cases are built first because the suite's opening tag needs
  // the failure count.
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (!hosts[i].succeeded()) ++failures;
    cases += testCase(run.pattern, hosts[i],
                      streamElement("system-out", readGatheredStream(gatherDir, i, ".out")),
                      streamElement("system-err", readGatheredStream(gatherDir, i, ".err")));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite" +
         attribute("name", "kestrane") + attribute("tests", std::to_string(hosts.size())) +
         attribute("failures", std::to_string(failures)) + attribute("errors", "0") +
         attribute("timestamp", run.start) + attribute("time", secondsText(run.seconds)) + ">\n" +
         cases + "  </testsuite>\n</testsuites>\n";
}

base::maybeError writeJunit(const std::string& path, const runInfo& run,
                            const std::vector<hostOutcome>& hosts, const std::string& gatherDir) {
  // The error gets the report's path in its text but keeps the system error of the failed write.
  if (auto failed = base::replaceFileAtomically(path, junitXml(run, hosts, gatherDir))) {
    return base::errnoError("cannot write JUnit report " + path, failed->sysError);
  }
  return std::nullopt;
}

}  // namespace kestrane
