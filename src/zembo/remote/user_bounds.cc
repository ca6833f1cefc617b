/*
 * Finds out which connection bounds the user has already set. KEY=VALUE options and the lines "ssh
 * -G" prints both pass through note(), which gathers them into one userBounds. The options are
 * read first; ssh is started only if they leave a bound open, and its answer is then merged behind
 * theirs.
 */
#include "zembo/remote/user_bounds.h"

#include <cctype>
#include <charconv>

#include "base/process.h"

namespace zembo {

namespace {

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The whole text has to be a positive number that fits an int: "5" gives 5, while "5s", "0", "-3"
// and an empty text give 0.
int seconds(std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n > 0 ? n : 0;
}

// `key` must already be in lower case. "ssh -G" prints defaults too, so a default value from there
// counts as not set, while an option counts whatever its value: ServerAliveInterval=0 is still the
// user's choice.
void note(const std::string& key, std::string_view value, bool fromConfig, userBounds& found) {
  if (key == "connecttimeout" && !found.connectTimeout && (!fromConfig || value != "none")) {
    found.connectTimeout = true;
    found.connectSeconds = seconds(value);
  } else if (key == "serveraliveinterval") {
    found.serverAlive = found.serverAlive || !fromConfig || value != "0";
  } else if (key == "serveralivecountmax") {
    found.serverAlive = found.serverAlive || !fromConfig || value != "3";
  }
}

// The options' bounds first: on the command line they come before the
// configuration's, and ssh keeps the first value.
userBounds either(userBounds a, userBounds b) {
  // Flag and seconds come from the same side: 4 s in `a` and 9 s in `b` give 4.
  userBounds both = a.connectTimeout ? a : b;
  both.serverAlive = a.serverAlive || b.serverAlive;
  return both;
}

}  // namespace

userBounds boundsInSshConfig(std::string_view text) {
  userBounds found;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    note(lowerCase(line.substr(0, blank)), line.substr(blank + 1), true, found);
  }
  return found;
}

userBounds boundsInOptions(const std::vector<std::string>& options) {
  userBounds found;
  for (const auto& option : options) {
    size_t equals = option.find('=');
    std::string_view value =
        equals == std::string::npos ? "" : std::string_view(option).substr(equals + 1);
    note(lowerCase(std::string_view(option).substr(0, equals)), value, false, found);
  }
  return found;
}

userBounds findUserBounds(const sshSettings& ssh) {
  userBounds given = boundsInOptions(ssh.options);
  if (given.connectTimeout && given.serverAlive) return given;
  base::command probe{.program = "ssh", .args = {"-G"}, .env = ssh.env};
  if (!ssh.configFile.empty()) probe.args.insert(probe.args.end(), {"-F", ssh.configFile});
  if (!ssh.port.empty()) probe.args.insert(probe.args.end(), {"-p", ssh.port});
  for (const auto& option : ssh.options) probe.args.insert(probe.args.end(), {"-o", option});
  probe.args.push_back(ssh.host);
  probe.in = base::stdio::null();
  probe.out = base::stdio::captureAtMost(256 * 1024);
  probe.err = base::stdio::null();
  std::string text;
  if (base::runCommand(probe, &text)) return given;
  return either(given, boundsInSshConfig(text));
}

// Starts no ssh, so fromUser has to be filled beforehand. A user's timeout that seconds() could
// not read gives 0 here.
int connectSeconds(const sshSettings& ssh) {
  return ssh.fromUser.connectTimeout ? ssh.fromUser.connectSeconds : ssh.connectTimeout;
}

}  // namespace zembo
