/*
 * Checks the encoding helpers on small byte strings, then builds a whole --json document from
 * stream files written to a temporary directory. The document is parsed again, so the checks
 * concern its values and not its layout.
 */
#include "kestrane/outcomes/fleet_json.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kestrane/outcomes/gathered_output.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {
namespace {

// "\xe2\x82" is the euro sign without its last byte: a sequence cut short counts as not UTF-8.
TEST(FleetJson, TellsUtf8AndWritesBase64) {
  struct {
    std::string in;
    bool utf8;
    std::string base64;
  } cases[] = {
      {"", true, ""},
      {"f", true, "Zg=="},
      {"fo", true, "Zm8="},
      {"foo", true, "Zm9v"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac", true, "Z3LDvMOfIOKCrA=="},
      {"\xff warn", false, "/yB3YXJu"},
      {"\xe2\x82", false, "4oI="},
      {std::string("\0\xfb\xff", 3), false, "APv/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUtf8(c.in), c.utf8) << c.base64;
    EXPECT_EQ(base64Bytes(c.in), c.base64);
  }
}

TEST(FleetJson, PutsEachHostsOutputInItsObjectCutAtTheLimit) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char name[] = "/tmp/kestrane-json-test.XXXXXX";
  const std::string dir = mkdtemp(name);
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // fleetJson reads them.
  std::ofstream(gatheredPath(dir, 0, ".out")) << "hello\n";
  std::ofstream(gatheredPath(dir, 0, ".err")) << "\xff warn";
  std::ofstream(gatheredPath(dir, 1, ".out")) << std::string(kGatherLimit + 10, 'x');
  // Creates an empty file: the stream is present, so it shows as "" and not as null.
  std::ofstream(gatheredPath(dir, 1, ".err")) << "";
  // The third host never started: no files.
  std::vector<hostOutcome> hosts = {
      {.target = "web1", .outcome = "ok"}, {.target = "web2", .outcome = "ok"}, {.target = "web3"}};
  const std::string text = fleetJson({.pattern = "all"}, hosts, dir);
  // Removed before the first assertion, so a failing one leaves no directory behind.
  std::filesystem::remove_all(dir);
  auto doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc["hosts"].size(), 3u);
  EXPECT_EQ(doc["pattern"], "all");
  EXPECT_EQ(doc["hosts"][0]["output"]["stdout"], "hello\n");
  EXPECT_EQ(doc["hosts"][0]["output"]["cut"]["stdout"], false);
  // The one bad byte becomes one U+FFFD, written here as its three UTF-8 bytes.
  EXPECT_EQ(doc["hosts"][0]["output"]["stderr"], "\xef\xbf\xbd warn");
  EXPECT_EQ(doc["hosts"][0]["output"]["base64"]["stderr"], "/yB3YXJu");
  EXPECT_FALSE(doc["hosts"][0]["output"]["base64"].contains("stdout"));
  EXPECT_FALSE(doc["hosts"][1]["output"].contains("base64"));
  EXPECT_EQ(doc["hosts"][1]["output"]["stdout"].get<std::string>().size(), kGatherLimit);
  EXPECT_EQ(doc["hosts"][1]["output"]["cut"]["stdout"], true);
  EXPECT_EQ(doc["hosts"][1]["output"]["stderr"], "");
  EXPECT_TRUE(doc["hosts"][2]["output"].is_null());
}

}  // namespace
}  // namespace kestrane
