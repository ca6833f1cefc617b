// One "-o" text of an inventory's ssh arguments, read as ssh reads it, and
// whether the inventory may give it. ssh ends the option name at a blank, a
// tab, "=", a quote, CR or LF, drops the quotes and ignores the letter case;
// so an option spelled with a quote, a control character or a backslash is
// refused whatever is trusted, and only a listed option (ssh_option_list.h)
// is taken without --trust-inventory-commands.
//
//   checkSshOption("ConnectTimeout 5", false)          -> "ConnectTimeout=5"
//   checkSshOption("\"ProxyCommand\" touch /x", true)  -> error naming ProxyCommand
//   checkSshOption("SendEnv=*", false)                 -> error: not listed
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrane {

// The option as KEY=VALUE ("K=V", "K V" and "K = V" are the same to ssh), or
// why it is refused; the message names the key.
base::result<std::string> checkSshOption(std::string_view text, bool trustCommands);

// The option name ssh reads at the start of text, as spelled there, quotes
// dropped; empty when there is none.
std::string sshKeyword(std::string_view text);

}  // namespace kestrane
