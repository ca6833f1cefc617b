// Host names folded where they form ranges, for the headers of --gather.
// Names that differ only in their last run of digits fold into one
// bracket; numbers with a leading zero keep their width, so web01 and web1
// do not fold together.
//
//   web01 web02 web03 web04 web05 web07 db1 -> web[01-05,07],db1
//   127.0.0.2 127.0.0.3 127.0.0.4           -> 127.0.0.[2-4]
#pragma once

#include <string>
#include <vector>

namespace kestrane {

// The folded names joined with ",", in the order of each fold's first name.
std::string foldHostNames(const std::vector<std::string>& names);

}  // namespace kestrane
