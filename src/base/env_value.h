// The encoded form of a forwarded value and the hosts served without ssh.
//
//   encodeEnvValue("hi?")  -> "_b64:aGk_"
//   encodeEnvValue("")     -> "_b64:"
#pragma once

#include <string>
#include <string_view>

namespace base {

// "_b64:" and the URL-safe base64 (RFC 4648, "-" and "_", with "=" padding) of the bytes.
std::string encodeEnvValue(std::string_view value);

// Exactly "localhost", "127.0.0.1" or "::1".
bool isLocalhost(std::string_view host);

}  // namespace base
