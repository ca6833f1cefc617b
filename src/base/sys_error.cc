#include "base/sys_error.h"

#include <cstring>

namespace base {

std::string errnoText(int err) { return std::strerror(err); }

error fileError(std::string_view op, std::string_view path, int err) {
  return error(std::string(op) + " " + std::string(path) + ": " + errnoText(err));
}

}  // namespace base
