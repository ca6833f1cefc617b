/*
 * Pins the exact text of inventory values, one table of inputs and wanted strings for each
 * formatter. A number has two forms: formatNumber's for a value forwarded by itself or in an
 * array, and jsonNumber's, which also shows in numbers inside an object. The tables share edge
 * values such as 1234567.5, so that a change which mixes the two forms fails here.
 */
#include "kestrane/inventory/format_value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrane {
namespace {

jsonValue num(double d) { return {d}; }
jsonValue str(std::string s) { return {std::move(s)}; }

TEST(FormatNumber, IntegersPlainOthersShortestWithExponentAtTheEdges) {
  struct testCase {
    double input;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {3.0, "3"},
      {-0.0, "0"},
      {-42, "-42"},
      {22.9, "22.9"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1234567.5, "1.2345675e+06"},
      {123456.5, "123456.5"},
      {1e15, "1000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5e-300, "-2.5e-300"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.input), c.want) << c.input;
}

// Nested arrays flatten into one list of lines, and a null inside still takes its line, hence the
// blank one in "1\nx\n\n0.5". Inside an object the JSON rules hold: 1e-7, not 1e-07.
TEST(FormatValue, FollowsTheTableForEveryKind) {
  jsonObject nested{{"k", str("v")}};
  struct testCase {
    std::string name;
    jsonValue input;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"null", {}, ""},
      {"true", {true}, "true"},
      {"false", {false}, "false"},
      {"number", num(8080), "8080"},
      {"string", str("a b\n<&>"), "a b\n<&>"},
      {"empty array", {jsonArray{}}, ""},
      {"array", {jsonArray{str("a"), str("b")}}, "a\nb"},
      {"nested array",
       {jsonArray{num(1), jsonValue{jsonArray{str("x"), jsonValue{}}}, num(0.5)}},
       "1\nx\n\n0.5"},
      {"array with object", {jsonArray{jsonValue{nested}}}, "{\"k\":\"v\"}"},
      {"object sorted and escaped",
       {jsonObject{{"b", num(1)}, {"a", str("x<y")}}},
       "{\"a\":\"x\\u003cy\",\"b\":1}"},
      {"object of every kind",
       {jsonObject{{"n", {}},
                   {"t", {true}},
                   {"f", num(0.5)},
                   {"big", num(1e21)},
                   {"tiny", num(1e-7)},
                   {"s", str("q\"\\\n\t\x01>&")},
                   {"a", {jsonArray{num(3), jsonValue{nested}}}}}},
       "{\"a\":[3,{\"k\":\"v\"}],\"big\":1e+21,\"f\":0.5,\"n\":null,\"s\":\"q\\\"\\\\\\n\\t"
       "\\u0001\\u003e\\u0026\",\"t\":true,\"tiny\":1e-7}"},
      {"empty object", {jsonObject{}}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.input), c.want) << c.name;
}

// Plain digits reach further here than in formatNumber: 1e20 and 1e-6 are written out, and the
// exponent starts at 1e21 and below 1e-6, without a padding zero.
TEST(JsonNumber, WritesNumbersAsJavaScriptDoes) {
  struct testCase {
    double input;
    std::string want;
  };
  const std::vector<testCase> cases = {
      {3, "3"},
      {0.5, "0.5"},
      {1234567.5, "1234567.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {-0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace kestrane
