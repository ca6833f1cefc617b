// A decoded JSON value as the inventory hands it over: null, a boolean, a
// number (always a double, whole numbers included), a string, an array or an
// object whose members are kept sorted by key in byte order.
//
//   toJson(object{b: 1, a: "x<y"}) -> {"a":"x\u003cy","b":1}
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestrane {

struct jsonValue;
using jsonArray = std::vector<jsonValue>;
using jsonObject = std::map<std::string, jsonValue>;

struct jsonValue {
  std::variant<std::nullptr_t, bool, double, std::string, jsonArray, jsonObject> v = nullptr;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v); }
  const bool* asBool() const { return std::get_if<bool>(&v); }
  const double* asNumber() const { return std::get_if<double>(&v); }
  const std::string* asString() const { return std::get_if<std::string>(&v); }
  const jsonArray* asArray() const { return std::get_if<jsonArray>(&v); }
  const jsonObject* asObject() const { return std::get_if<jsonObject>(&v); }
};

// One host's inventory variables, from name to value.
using hostVars = jsonObject;

// Compact JSON: no white space, members in key order, and "<", ">", "&"
// written as \u003c, \u003e, \u0026 so the text is safe inside HTML. Numbers
// are written as JavaScript does: 3 for 3.0, 1e+21 and 1e-7 at the extremes.
std::string toJson(const jsonValue& value);

// The JSON text of one number as toJson writes it.
std::string jsonNumber(double number);

}  // namespace kestrane
