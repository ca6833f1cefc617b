// Splitting a variable's text into words the way Ansible splits
// ansible_ssh_common_args and its kin: POSIX shell quoting without expansion.
// Blanks separate words; '...' keeps everything; "..." keeps everything but a
// backslash before " or \; a backslash outside quotes keeps the next character.
//
//   splitShellWords("-o 'ProxyJump=a b' -J\\ x")  -> {-o, ProxyJump=a b, -J x}
//   splitShellWords("-o \"x")                     -> error "no closing quotation"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kestrane {

base::result<std::vector<std::string>> splitShellWords(std::string_view text);

}  // namespace kestrane
