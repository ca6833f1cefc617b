// Words joined with a separator, nothing quoted.
//
//   joinWords({"ls", "-la"})        -> "ls -la"
//   joinWords({"web", "db"}, ":")   -> "web:db"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string joinWords(const std::vector<std::string>& words, std::string_view separator = " ");

}  // namespace base
