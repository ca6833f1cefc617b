// The words for a failed system call: the C library's text of an errno value,
// the "<what>: <text>" form of a step told in the caller's words, and the
// "<op> <path>: <text>" form in which file operations report it.
//
//   errnoText(ENOENT)                    -> "No such file or directory"
//   errnoError("cannot lock /x", EAGAIN) -> error "cannot lock /x: Resource temporarily
//   unavailable" fileError("open", "/etc/x", EACCES)  -> error "open /etc/x: Permission denied"
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

std::string errnoText(int err);

error errnoError(std::string_view what, int err);

error fileError(std::string_view op, std::string_view path, int err);

}  // namespace base
