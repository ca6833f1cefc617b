// ansible_become_flags as words for sudo. zembo puts them between "sudo" and
// its own "-u USER" and the helper that runs the command, so no word may make
// sudo choose the user, group, shell or command itself, or do anything but
// run that helper (list, edit, validate): such a flag, and any word that is
// not an option or its value, is an error that names it.
//
//   "-H -S"          -> {-H, -S}
//   "-H -u postgres" -> error "\"-u\" would let sudo run something other than zembo's command"
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kestrane {

base::result<std::vector<std::string>> becomeFlagWords(const std::string& text);

}  // namespace kestrane
