// The compact JSON writer for inventory values.
#include "kestrane/inventory/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestrane {

namespace {

void appendEscaped(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append(std::string& out, const jsonValue& value);

void appendArray(std::string& out, const jsonArray& array) {
  out += '[';
  for (size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ',';
    append(out, array[i]);
  }
  out += ']';
}

void appendObject(std::string& out, const jsonObject& object) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : object) {
    if (!first) out += ',';
    first = false;
    appendEscaped(out, key);
    out += ':';
    append(out, member);
  }
  out += '}';
}

void append(std::string& out, const jsonValue& value) {
  if (value.isNull()) out += "null";
  if (auto b = value.asBool()) out += *b ? "true" : "false";
  if (auto n = value.asNumber()) out += jsonNumber(*n);
  if (auto s = value.asString()) appendEscaped(out, *s);
  if (auto a = value.asArray()) appendArray(out, *a);
  if (auto o = value.asObject()) appendObject(out, *o);
}

}  // namespace

std::string jsonNumber(double number) {
  const double magnitude = std::fabs(number);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, number,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  // A one-digit negative exponent loses its zero: 1e-07 becomes 1e-7.
  size_t n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  if (text == "-0") text = "0";
  return text;
}

std::string toJson(const jsonValue& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace kestrane
