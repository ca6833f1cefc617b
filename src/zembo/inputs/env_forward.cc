// Gathers forwarded values into LC_* variables of the run's environment.
// It keeps a replaced variable in its place and appends new ones, as glibc's
// setenv does, so the listing shows inherited entries first and ours in the
// order they were first set, as a child given the environment sees them.
#include "zembo/inputs/env_forward.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "base/child_registry.h"
#include "base/process.h"
#include "base/unicode_space.h"
#include "zembo/inputs/env_value.h"

namespace zembo {

namespace {

// A name that begins with "LC_" unchanged, any other with "LC_" in front.
std::string lcName(const std::string& name) {
  return name.starts_with("LC_") ? name : "LC_" + name;
}

// A name the environment cannot hold (empty, or holding "=") is left unset.
void setEncoded(base::environment& env, const std::string& name, std::string_view value) {
  env.set(name, encodeEnvValue(value));
}

std::string envOrEmpty(const base::environment& env, const std::string& name) {
  return std::string(env.get(name).value_or(""));
}

// Output beyond this cannot be a value to forward; reading on would only
// let a runaway command fill our memory.
constexpr size_t kMaxValueOutputBytes = 1048576;

struct valueOutput {
  std::string text;
  bool tooLarge = false;
};

// Reads the child's standard output up to the limit and drops its standard
// error as it comes; a child that writes more is sent SIGTERM.
valueOutput drainOutput(base::child& c) {
  base::uniqueFd out = c.takeStdout(), err = c.takeStderr();
  valueOutput result;
  char buf[65536];
  const int ending = base::childrenEndingFd();
  while (out.valid() || err.valid()) {
    struct pollfd fds[3];
    nfds_t n = 0;
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    const nfds_t streams = n;
    fds[n++] = {ending, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[streams].revents != 0) break;  // the run is being stopped
    for (nfds_t i = 0; i < streams; ++i) {
      if (fds[i].revents == 0) continue;
      base::uniqueFd& from = fds[i].fd == out.get() ? out : err;
      ssize_t r = ::read(from.get(), buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        from.reset();
        continue;
      }
      if (&from == &err) continue;
      result.text.append(buf, static_cast<size_t>(r));
      if (result.text.size() > kMaxValueOutputBytes) {
        result.tooLarge = true;
        ::kill(c.pid(), SIGTERM);
        return result;
      }
    }
  }
  return result;
}

}  // namespace

base::result<std::string> valueCommandOutput(const std::string& command, const std::string& source,
                                             const std::optional<base::environment>& env) {
  auto c = base::child::start({.program = "sh",
                               .args = {"-c", command},
                               .env = env,
                               .in = base::stdio::null(),
                               .out = base::stdio::pipe(),
                               .err = base::stdio::pipe(),
                               .ownProcessGroup = !base::hasControllingTerminal()});
  if (!c) return c.err().wrap(source + " failed: ");
  valueOutput output = drainOutput(*c);
  auto status = c->wait();
  if (output.tooLarge) {
    return base::error(source + " output is too large to forward (more than " +
                       std::to_string(kMaxValueOutputBytes) + " bytes)");
  }
  if (!status) return status.err().wrap(source + " failed: ");
  if (!status->success()) return base::error::childFailed(*status).wrap(source + " failed: ");
  return std::string(base::trimSpace(output.text));
}

namespace {

// Runs the command and sets name to its encoded output; on failure the
// error is wrapped as "<prefix>: <failure>".
base::maybeError setFromCommand(base::environment& env, const std::string& name,
                                const std::string& command, const std::string& prefix) {
  auto output = valueCommandOutput(command, prefix, env);
  if (!output) return output.err();
  setEncoded(env, name, *output);
  return std::nullopt;
}

}  // namespace

void setEnvValues(const std::map<std::string, std::string>& values, base::environment& env) {
  for (const auto& [name, value] : values) setEncoded(env, lcName(name), value);
}

base::maybeError runEnvCommands(const std::map<std::string, std::string>& commands,
                                base::environment& env) {
  for (const auto& [name, command] : commands) {
    if (auto failed = setFromCommand(env, lcName(name), command, "env.cmd " + name)) return failed;
  }
  return std::nullopt;
}

base::maybeError processZemboEnvVars(base::environment& env) {
  constexpr std::string_view kCmdPrefix = "ZEMBO_CMD_", kValPrefix = "ZEMBO_VAL_";
  const std::vector<std::string> entries = env.entries();
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (name.starts_with(kCmdPrefix)) {
      std::string target = "LC_" + name.substr(kCmdPrefix.size());
      if (auto failed = setFromCommand(env, target, value, name)) return failed;
    } else if (name.starts_with(kValPrefix)) {
      setEncoded(env, "LC_" + name.substr(kValPrefix.size()), value);
    }
  }
  return std::nullopt;
}

base::maybeError processCliEnvVars(const std::vector<std::string>& cliEnv,
                                   const std::vector<std::string>& cliEnvCmd,
                                   base::environment& env) {
  for (const std::string& entry : cliEnv) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos)
      return base::error("invalid --env format: " + entry + " (expected KEY=value)");
    setEncoded(env, "LC_" + entry.substr(0, eq), std::string_view(entry).substr(eq + 1));
  }
  for (const std::string& entry : cliEnvCmd) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos)
      return base::error("invalid --env-cmd format: " + entry + " (expected KEY=command)");
    std::string key = entry.substr(0, eq);
    if (auto failed = setFromCommand(env, "LC_" + key, entry.substr(eq + 1), "--env-cmd " + key))
      return failed;
  }
  return std::nullopt;
}

base::maybeError validateRequiredEnv(const std::vector<std::string>& required,
                                     base::environment& env) {
  std::string missing;
  for (const std::string& name : required) {
    std::string target = lcName(name);
    if (!envOrEmpty(env, target).empty()) continue;
    std::string callerValue = envOrEmpty(env, name.starts_with("LC_") ? name.substr(3) : name);
    if (!callerValue.empty()) {
      setEncoded(env, target, callerValue);
      continue;
    }
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (missing.empty()) return std::nullopt;
  return base::error("missing required environment variables: " + missing);
}

void printEnvVars(const base::environment& env) {
  std::vector<std::string> names;
  for (const std::string& entry : env.entries()) {
    if (!entry.starts_with("LC_")) continue;
    size_t eq = entry.find('=');
    bool empty = eq == std::string::npos || eq + 1 == entry.size();
    names.push_back(entry.substr(0, eq) + (empty ? " (empty)" : ""));
  }
  if (names.empty()) return;
  std::string listing = "[zembo] Environment variables (LC_*):\n";
  for (const std::string& name : names) listing += "[zembo]   " + name + "\n";
  std::cerr << listing << std::flush;
}

}  // namespace zembo
