#include "kestrane/inventory/inventory.h"

#include <gtest/gtest.h>

#include "kestrane/common/test_words.h"

namespace kestrane {
namespace {

TEST(DecodeInventory, TakesTheHostvarsAndIgnoresTheGroups) {
  auto inv = decodeInventory(
      R"({"_meta": {"hostvars": {"web1": {"ansible_host": "127.0.0.2", "n": 3, "big": 12345678901234567890},
                                  "web2": {}, "web3": null}},
          "all": {"children": ["web"]}, "web": {"hosts": ["web1"]}})");
  ASSERT_TRUE(inv) << inv.err().message();
  ASSERT_EQ(inv->Hostvars.size(), 3u);
  const hostVars& web1 = *inv->Hostvars.at("web1");
  EXPECT_EQ(*web1.at("ansible_host").asString(), "127.0.0.2");
  ASSERT_NE(web1.at("n").asNumber(), nullptr);
  EXPECT_EQ(*web1.at("n").asNumber(), 3.0);
  EXPECT_EQ(*web1.at("big").asNumber(), 12345678901234567890.0);
  EXPECT_TRUE(inv->Hostvars.at("web2")->empty());
  EXPECT_FALSE(inv->Hostvars.at("web3").has_value());
}

TEST(DecodeInventory, NotesWhetherTheOutputHasMeta) {
  EXPECT_TRUE(decodeInventory(R"({"_meta": {"hostvars": {}}})")->hasMeta);
  EXPECT_TRUE(decodeInventory(R"({"_meta": {}})")->hasMeta);
  EXPECT_FALSE(decodeInventory(R"({"_meta": null})")->hasMeta);
  EXPECT_FALSE(decodeInventory(R"({"all": {"hosts": ["a"]}})")->hasMeta);
}

TEST(DecodeInventory, ShapesWithoutHostvarsAreEmptyAndWrongShapesFail) {
  struct testCase {
    std::string input;
    bool ok;
  };
  const std::vector<testCase> cases = {
      {R"({"all": {}})", true},
      {R"({"_meta": null})", true},
      {R"({"_meta": {"hostvars": null}})", true},
      {"null", true},
      {R"({"_meta": {"hostvars": {"web1": 5}}})", false},
      {R"({"_meta": {"hostvars": {"web1": [1]}}})", false},
      {R"({"_meta": {"hostvars": []}})", false},
      {R"({"_meta": "x"})", false},
      {"[]", false},
      {"", false},
      {R"({"_meta": {}} trailing)", false},
      {R"({"_meta": {}}{})", false},
  };
  for (const auto& c : cases) {
    auto inv = decodeInventory(c.input);
    EXPECT_EQ(inv.ok(), c.ok) << c.input;
    if (inv.ok()) {
      EXPECT_TRUE(inv->Hostvars.empty()) << c.input;
    } else {
      EXPECT_EQ(inv.err().message().rfind("failed to parse inventory JSON: ", 0), 0u) << c.input;
    }
  }
}

TEST(DecodeHostVars, AcceptsObjectsAndNullOnly) {
  auto vars = decodeHostVars(R"({"a": [1, "x"], "b": {"c": false}})");
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->size(), 2u);
  auto empty = decodeHostVars("null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const char* bad : {"[1]", "\"x\"", "", "{} x"}) EXPECT_FALSE(decodeHostVars(bad)) << bad;
}

// A document `levels` deep in all: four levels of inventory around one host
// variable that holds nested arrays.
std::string nestedInventory(int levels) {
  const int arrays = levels - 4;
  return R"({"_meta": {"hostvars": {"web1": {"deep": )" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}}}}";
}

TEST(DecodeInventory, RefusesNestingDeeperThanAThousandLevels) {
  auto deepest = decodeInventory(nestedInventory(1000));
  ASSERT_TRUE(deepest) << deepest.err().message();
  EXPECT_EQ(deepest->Hostvars.size(), 1u);
  for (int levels : {1001, 20000}) {
    auto inv = decodeInventory(nestedInventory(levels));
    ASSERT_FALSE(inv) << levels;
    EXPECT_EQ(inv.err().message(),
              "failed to parse Ansible inventory: nesting deeper than 1000 levels");
  }
  std::string deepVars = std::string(20000, '[') + std::string(20000, ']');
  EXPECT_FALSE(decodeHostVars(R"({"deep": )" + deepVars + "}"));
  // Brackets inside strings, escaped quotes among them, are text.
  auto text = decodeHostVars(R"({"s": "\")" + std::string(2000, '[') + R"(\"{"})");
  ASSERT_TRUE(text) << text.err().message();
  EXPECT_EQ(text->at("s").asString()->size(), 2003u);
}

TEST(ParseHostList, DropsTheHeadingAndBlankLines) {
  struct testCase {
    std::string input, want;
  };
  const std::vector<testCase> cases = {
      {"  hosts (2):\n    web1\n    web2\n", "[web1][web2]"},
      {"  hosts (0):\n", ""},
      {"  hosts (0):\n\n   \n\t\r\n", ""},
      {"web1\n  web2  \r\n\tweb3", "[web2][web3]"},
      {"heading only", ""},
      {"", ""},
      {"h\n  a b  \n", "[a b]"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parseHostList(c.input)), c.want) << c.input;
}

}  // namespace
}  // namespace kestrane
