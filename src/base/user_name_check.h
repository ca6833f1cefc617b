// The test that a text can stand as the user a command runs as, in sudo's
// "-u USER" and in setfacl's "u:USER:rX": a plain user name of letters,
// digits, ".", "_", "-", "@" and "$", not beginning with "-". A ":" or ","
// would add entries of its own to the ACL, a blank or control byte would
// split the lines that carry it, and a leading "-" reads as an option.
//
//   userNameProblem("pgadmin")       -> nullopt
//   userNameProblem("app:rwx,o:")    -> "holds \":\""
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Why name cannot be used as a user name, or nullopt when it can.
std::optional<std::string> userNameProblem(std::string_view name);

}  // namespace base
