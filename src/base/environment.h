// An environment for a child: NAME=VALUE entries, copied from ours or given,
// that a command hands to posix_spawn as its envp, so that what a child must
// see is passed to it rather than set in our own process for it to inherit.
//
//   auto env = base::environment::current();
//   env.set("PARALLEL_SHELL", "/bin/bash");   // replaced in place, or added at the end
//   env.unset("ZEMBO_VAL_SUDO_PASS");
//   base::command{.program = "parallel", .env = env};
//
// The order is the one execve would keep: an entry that is replaced stays in
// its place, a new one goes at the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class environment {
 public:
  environment() = default;
  // A copy of this process's environment as it is now.
  static environment current();

  // The value of `name`, or none when it is not set.
  std::optional<std::string_view> get(std::string_view name) const;
  // A name that cannot be one (empty, or holding "=") is left alone, as setenv leaves it.
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);

  const std::vector<std::string>& entries() const { return entries_; }
  // What the entries take in an exec's string area: each with its NUL.
  size_t bytes() const;
  // A NULL-ended pointer array into the entries, valid while they are unchanged.
  std::vector<char*> envp() const;

 private:
  std::vector<std::string>::iterator find(std::string_view name);
  std::vector<std::string> entries_;
};

}  // namespace base
