// Formatting of inventory values for forwarding.
#include "kestrane/inventory/format_value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kestrane {

namespace {

// -2^63 is a double exactly; 2^63 is the first whole double past the range.
constexpr double kInt64Low = -9223372036854775808.0;
constexpr double kInt64End = 9223372036854775808.0;

std::string shortest(double number, std::chars_format format) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, number, format);
  return std::string(buf, res.ptr);
}

std::string formatArray(const jsonArray& array) {
  std::string out;
  for (size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += '\n';
    out += formatValue(array[i]);
  }
  return out;
}

}  // namespace

std::string formatNumber(double number) {
  if (std::trunc(number) == number && number >= kInt64Low && number < kInt64End) {
    return std::to_string(static_cast<int64_t>(number));
  }
  // The scientific form carries the shortest digits and the decimal exponent.
  std::string sci = shortest(number, std::chars_format::scientific);
  int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exponent < -4 || exponent >= 6) return sci;
  return shortest(number, std::chars_format::fixed);
}

std::string formatValue(const jsonValue& value) {
  if (auto b = value.asBool()) return *b ? "true" : "false";
  if (auto n = value.asNumber()) return formatNumber(*n);
  if (auto s = value.asString()) return *s;
  if (auto a = value.asArray()) return formatArray(*a);
  if (value.asObject()) return toJson(value);
  return "";
}

}  // namespace kestrane
