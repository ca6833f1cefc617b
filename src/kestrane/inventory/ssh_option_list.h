// The ssh options an inventory may set without --trust-inventory-commands:
// connection tuning that reads no path here, runs nothing here, forwards
// nothing and writes nothing that the operator did not already choose. Each
// key's value must have the form ssh gives it, so that no value can turn a
// harmless key into something else.
//
//   findListedSshOption("connecttimeout") -> {"ConnectTimeout", time, "..."}
//   sshValueProblem(sshValue::port, "22x") -> "is not a port"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

enum class sshValue {
  count,           // a decimal number
  port,            // 1 to 65535
  time,            // ssh's time: 30, 90s, 1m30s
  word,            // one word of letters, digits and "-": yes, accept-new, inet6
  algorithms,      // a comma list of algorithm or method names, with ssh's +-^ and patterns
  jumpHosts,       // [user@]host[:port] or ssh://..., comma-separated, none beginning with "-"
  userName,        // letters, digits, ".", "_", "-", not beginning with "-"
  controlMaster,   // yes, no or auto
  controlPersist,  // yes, no or a time
  logLevel,        // QUIET, FATAL, ERROR, INFO or VERBOSE: no DEBUG, which shows the values sent
  no,              // no alone: the option may only be switched off
};

struct listedSshOption {
  const char* key;     // as ssh's manual spells it
  sshValue value;      // what the value must look like
  const char* reason;  // why an inventory may set it
};

// The listed option for a key in any letter case, or nullptr.
const listedSshOption* findListedSshOption(std::string_view key);

// Why value cannot be the value of a key of this kind ("is not a port"), or
// none.
std::optional<std::string> sshValueProblem(sshValue kind, std::string_view value);

}  // namespace kestrane
