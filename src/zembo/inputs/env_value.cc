/*
 * Turns each three bytes into four characters and pads a shorter tail with "=", so the text after
 * the mark has a length divisible by four.
 */
#include "zembo/inputs/env_value.h"

namespace zembo {

std::string encodeEnvValue(std::string_view value) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out = "_b64:";
  out.reserve(out.size() + (value.size() + 2) / 3 * 4);
  size_t i = 0;
  // Where char is signed, a byte such as 0xff would otherwise widen to a negative number and
  // overwrite its neighbours' bits.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(value[k]); };
  for (; i + 3 <= value.size(); i += 3) {
    unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = value.size() - i;
  if (rest > 0) {
    unsigned n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zembo
