// The text form in which an inventory variable's value is forwarded:
//
//   null -> ""            true -> "true"        3.0 -> "3"      -0 -> "0"
//   0.5 -> "0.5"          0.00001 -> "1e-05"    1234567.5 -> "1.2345675e+06"
//   ["a", ["b"]] -> "a\nb"                      {"b":1,"a":"x<y"} -> {"a":"x\u003cy","b":1}
#pragma once

#include <string>

#include "kestrane/inventory/json_value.h"

namespace kestrane {

std::string formatValue(const jsonValue& value);

// A number as formatValue writes it: whole numbers in the signed 64-bit range
// as integers, others with the fewest digits that read back the same, in
// exponent form when the decimal exponent is below -4 or at least 6.
std::string formatNumber(double number);

}  // namespace kestrane
