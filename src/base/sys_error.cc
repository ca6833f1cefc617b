/*
 * Builds messages in layers: fileError joins operation and path into the words for errnoError,
 * which adds errnoText after a colon.
 */
#include "base/sys_error.h"

#include <cstring>

namespace base {

std::string errnoText(int err) { return std::strerror(err); }

error errnoError(std::string_view what, int err) {
  return error(std::string(what) + ": " + errnoText(err));
}

error fileError(std::string_view op, std::string_view path, int err) {
  return errnoError(std::string(op) + " " + std::string(path), err);
}

}  // namespace base
