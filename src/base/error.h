// An error as a value: a message that gains context on its way out
// ("copy failed: exit status 2"), and that remembers how a child process
// ended when one was the cause, behind any amount of wrapping.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/exit_status.h"

namespace base {

class error {
 public:
  explicit error(std::string message) : message_(std::move(message)) {}

  // "exit status 2" / "signal: killed", with the status kept for the caller.
  static error childFailed(exitStatus status);

  // An error of the program's own that ends it with `status`, kept as a
  // child's would be ("timed out after 5m" ending with 124).
  static error withStatus(std::string message, exitStatus status);

  // prefix + message + suffix, the child's status kept: the "%w" of a format.
  error wrap(std::string_view prefix, std::string_view suffix = {}) const;

  const std::string& message() const { return message_; }
  const std::optional<exitStatus>& childStatus() const { return childStatus_; }

 private:
  std::string message_;
  std::optional<exitStatus> childStatus_;
};

// No value means success.
using maybeError = std::optional<error>;

// A value or the error that kept it from being made.
template <class T>
class result {
 public:
  result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  result(error err) : state_(std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const error& err() const { return std::get<1>(state_); }

 private:
  std::variant<T, error> state_;
};

}  // namespace base
