// The encoded form of a forwarded value, which the decode-env helper turns back.
//
//   encodeEnvValue("hi?")  -> "_b64:aGk_"
//   encodeEnvValue("")     -> "_b64:"
#pragma once

#include <string>
#include <string_view>

namespace zembo {

// "_b64:" and the URL-safe base64 (RFC 4648, "-" and "_", with "=" padding) of the bytes.
std::string encodeEnvValue(std::string_view value);

}  // namespace zembo
