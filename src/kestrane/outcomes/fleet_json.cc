// Building the --json document: the report's object with each host's output.
#include "kestrane/outcomes/fleet_json.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "kestrane/outcomes/gathered_stream.h"

namespace kestrane {

namespace {

using json = nlohmann::ordered_json;

// The text members hold the raw bytes; those that are not UTF-8 are replaced only when fleetJson
// dumps the document, so base64 is taken here from the untouched bytes.
json outputObject(const streamText& out, const streamText& err) {
  json output = {{"stdout", out.text},
                 {"stderr", err.text},
                 {"cut", {{"stdout", out.cut}, {"stderr", err.cut}}}};
  json exact = json::object();
  if (!isUtf8(out.text)) exact["stdout"] = base64Bytes(out.text);
  if (!isUtf8(err.text)) exact["stderr"] = base64Bytes(err.text);
  // The "base64" member is left out altogether when both streams are UTF-8.
  if (!exact.empty()) output["base64"] = exact;
  return output;
}

}  // namespace

std::string base64Bytes(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the other
    // bits of n.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // A missing second or third byte becomes padding: "f" is 0x66, giving indexes 25 and 32, so
    // "Zg==".
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool isUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    base::utf8Char c = base::decodeUtf8(bytes);
    if (!c.valid) return false;
    bytes.remove_prefix(c.length);
  }
  return true;
}

std::string fleetJson(const runInfo& run, const std::vector<hostOutcome>& hosts,
                      const std::string& gatherDir) {
  // Parsing succeeds even for odd bytes in the run, because reportJson has already replaced them.
  // Its hosts stand in the order of the vector, so index i fits both.
  json doc = json::parse(reportJson(run, hosts));
  for (size_t i = 0; i < hosts.size(); ++i) {
    streamText out = readGatheredStream(gatherDir, i, ".out");
    streamText err = readGatheredStream(gatherDir, i, ".err");
    doc["hosts"][i]["output"] = out.present || err.present ? outputObject(out, err) : json(nullptr);
  }
  // Without the replace handler, dump would throw on a stream that is not UTF-8.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kestrane
