/*
 * Builds errors that carry a child's exit status beside their text; wrapping makes a new error and
 * leaves the wrapped one as it was.
 */
#include "base/error.h"

namespace base {

error error::childFailed(exitStatus status) {
  error e(status.describe());
  e.childStatus_ = status;
  return e;
}

error error::withStatus(std::string message, exitStatus status) {
  error e(std::move(message));
  e.childStatus_ = status;
  return e;
}

error error::wrap(std::string_view prefix, std::string_view suffix) const {
  error e(std::string(prefix) + message_ + std::string(suffix));
  e.childStatus_ = childStatus_;
  return e;
}

}  // namespace base
