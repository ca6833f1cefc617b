#include "zembo/one_session/one_session_script.h"

#include <algorithm>
#include <string_view>

#include "base/shell_quote.h"
#include "zembo/helpers/helpers.h"

namespace zembo {

namespace {

// The record writer, the removal and the signal traps. A signal ends the
// shell through its trap once the command it waits for has ended, so that
// what it made goes with it.
std::string prologue(const sessionPlan& plan) {
  std::string s = "z() { printf '\\035" + plan.token + " %s\\n' \"$*\" >&2; }\n";
  s += "d=\n";
  s += plan.removeDir ? "c() { [ -z \"$d\" ] || rm -rf \"$d\"; }\n" : "c() { :; }\n";
  s += "trap 'c; exit 129' HUP\ntrap 'c; exit 130' INT\ntrap 'c; exit 143' TERM\n";
  s += "exec 4>&1\n";
  return s;
}

std::string workDirStep(const sessionPlan& plan) {
  if (!plan.remoteDir.empty()) return "d=" + base::shellSingleQuote(plan.remoteDir) + "\n";
  return "d=$(mktemp -d /tmp/zembo-XXXXXX) || { s=$?; z f w \"$s\"; exit \"$s\"; }\n";
}

// Reads frames until "0\n"; 3: the stream ended first, 4: dd failed, 5: a bad header.
// A frame is one block read whole (fullblock): dd asks for no byte beyond it,
// where busybox's `head -c` reads ahead of its count into the command's input.
constexpr const char* kFrameReader =
    "r() { while :; do IFS= read -r n || return 3; case $n in 0) return 0;; ''|*[!0-9]*) return "
    "5;; esac; dd bs=\"$n\" count=1 iflag=fullblock 2>/dev/null || return 4; done; }\n";

// The frames into tar in the work directory; the reader's and tar's
// statuses decide, and a failure ends the shell before the command.
constexpr const char* kTransferStep =
    "x=$( { { r; printf 'r%s ' \"$?\" >&3; } | tar xpf - -C \"$d\" >&4; printf 't%s' \"$?\" >&3; "
    "} 3>&1 )\n"
    "[ \"$x\" = 'r0 t0' ] || { z f t $x; c; s=${x##*t}; [ \"$s\" = 0 ] && s=1; exit \"$s\"; }\n";

// A run without a directory reads no frame: waiting for input that ssh
// sends only once the command was accepted would cost a round trip.
std::string receiveStep(const sessionPlan& plan) {
  if (!plan.directory) return "";
  return kFrameReader + std::string(kTransferStep);
}

// One printf word per line of the text, so that the script stays one line.
std::string helperStep(const std::string& path, const std::string& text, const std::string& label) {
  std::string words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    words.append(" ").append(base::shellSingleQuote(text.substr(at, end - at)));
    at = end + 1;
  }
  return "{ printf '%s\\n'" + words + " >\"" + path + "\" && chmod +x \"" + path +
         "\"; } || { s=$?; z f h \"$s\" " + label + "; c; exit \"$s\"; }\n";
}

// The askpass helper, placed after the become user was let in so that it
// has no entry on it: the login user's alone (umask 077, noclobber), holding
// the encoded password of the session's LC_SUDO_PASS, which the shell then
// drops so that sudo -E hands it to nobody. The encoded value is of the
// base64 alphabet only, which is checked before it goes into the text.
std::string askpassStep() {
  const std::string line3 = base::shellSingleQuote("printf '%s\\n' ") + "\"$p\"" +
                            base::shellSingleQuote(" | tr -- '_-' '/+' | base64 -d");
  return "p=${LC_SUDO_PASS#_b64:}; unset LC_SUDO_PASS\n"
         "case $p in *[!A-Za-z0-9_=-]*) z f h 1 askpass; c; exit 1;; esac\n"
         "( umask 077; set -C; printf '%s\\n' '#!/bin/sh' 'rm -f -- \"$0\"' " +
         line3 +
         " >\"$d/.zembo-askpass\" && chmod 700 \"$d/.zembo-askpass\" ) || { s=$?; z f h \"$s\" "
         "askpass; c; exit \"$s\"; }\n"
         "p=\n";
}

// A helper's shell text as one line: each line's words after "then" on the
// same line, every other line ended by "; ".
std::string oneLine(std::string_view text) {
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(at, end - at);
    piece.remove_prefix(std::min(piece.find_first_not_of(' '), piece.size()));
    line.append(piece).append(piece.ends_with("then") ? " " : "; ");
    at = end + 1;
  }
  return line;
}

// b VALUE: the base64url text VALUE (padded, as encodeEnvValue writes it) as
// printf escapes in $o, by the shell alone; fails on anything else, which
// then goes to tr and base64 as the decode-env helper sends it.
constexpr const char* kShellBase64 =
    R"sh(b() { o=; q=0; k=0; s=$1; [ $((${#s} % 4)) -eq 0 ] || return 1; while [ -n "$s" ]; do c=${s%"${s#?}"}; s=${s#?}; if [ "$c" = = ]; then case $s in *[!=]*) return 1;; esac; break; fi; i=${A%%"$c"*}; [ ${#i} -lt 64 ] || return 1; q=$((q * 64 + ${#i})); k=$((k + 6)); if [ $k -ge 8 ]; then k=$((k - 8)); n=$((q >> k)); q=$((q - n * (1 << k))); o="$o\\$((n / 64))$((n / 8 % 8))$((n % 8))"; fi; done; })sh"
    "\n";

// u COMMAND: the decode-env helper as a function of the session's shell, one
// line, that starts no program for the common value. The names come from
// the shell's own `export -p` (a word that only looks like one is passed
// over by its value, and a name is taken once); an empty value is taken as
// it is, one of up to 1024 encoded bytes through b, a longer or odd one
// through tr and base64 as the helper does. The command then runs as the
// helper runs it.
std::string inlineDecodeFunction() {
  std::string s = std::string(kShellBase64) + "u() { " + oneLine(kForwardingCheck);
  s +=
      R"sh(set -f; A=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_; h=' '; for w in $(export -p); do case $w in LC_*=_b64:*|LC_*=\'_b64:*|LC_*=\"_b64:*) ;; *) continue;; esac; v=${w%%=*}; case $v in *[!A-Za-z0-9_]*) continue;; esac; case $h in *" $v "*) continue;; esac; h="$h$v "; eval "val=\${$v-}"; case $val in _b64:*) ;; *) continue;; esac; e=${val#_b64:}; if [ -z "$e" ]; then val=; elif [ ${#e} -le 1024 ] && b "$e"; then val=$(printf "$o"); else val=$(printf '%s' "$e" | tr -- '_-' '/+' | base64 -d) || { echo "zembo: the host could not decode $v (is base64 installed?); nothing was run" >&2; exit 1; }; fi; export "$v=$val"; done; unset LC_SUDO_PASS; exec sh -c "$1"; })sh";
  return s + "\n";
}

std::string sudoWords(const sessionPlan& plan) {
  std::string s;
  for (const auto& flag : plan.sudoFlags) s += base::quoteIfNeeded(flag) + " ";
  if (!plan.sudoUser.empty()) s += "-u " + base::quoteIfNeeded(plan.sudoUser) + " ";
  return s;
}

// The command's words after the directory change; with `exec` ahead of the
// program when `exec` is set.
std::string commandWords(const sessionPlan& plan, bool exec) {
  if (plan.inlineDecode) return (exec ? "u " : "") + base::shellSingleQuote(plan.command);
  const bool askpass = plan.sudo && plan.askpass;
  std::string s;
  if (askpass)
    s += exec ? "export SUDO_ASKPASS=\"$d/.zembo-askpass\"; "
              : "SUDO_ASKPASS=\"$d/.zembo-askpass\" ";
  if (exec) s += "exec ";
  if (plan.sudo) s += askpass ? "sudo -E -A " : "sudo -E ";
  if (plan.sudo) s += sudoWords(plan);
  return s + "\"$d/.zembo-decode-env\" " + base::shellSingleQuote(plan.command);
}

}  // namespace

std::string sessionDecodeHelper() { return "#!/bin/sh\n" + inlineDecodeFunction() + "u \"$1\"\n"; }

std::string sessionCommandStep(const sessionPlan& plan) {
  return (plan.directory ? "cd \"$d\" && " : "") + commandWords(plan, false);
}

std::string sessionScript(const sessionPlan& plan) {
  std::string s = prologue(plan);
  if (!plan.inlineDecode) s += workDirStep(plan);
  s += plan.inlineDecode ? "z s \"$$\"\n" : "z s \"$$\" \"$d\"\n";
  s += receiveStep(plan);
  if (plan.inlineDecode) {
    s += inlineDecodeFunction();
  } else {
    s += helperStep("$d/.zembo-decode-env", plan.decodeHelper, "decode-env");
  }
  if (plan.grantUserAccess) {
    s += "setfacl -R -m " + base::quoteIfNeeded("u:" + plan.sudoUser + ":rX") +
         " \"$d\" || { s=$?; z f a \"$s\"; c; exit \"$s\"; }\n";
  }
  if (plan.askpass && plan.sudo) s += askpassStep();
  s += "z r\n";
  // The command runs in a subshell that gives it the session's standard
  // error and replaces itself with it, while this shell, which waits for
  // it, writes its own report of a command ended by a signal
  // ("Terminated") nowhere.
  s += "exec 5>&2 2>/dev/null\n";
  s += std::string("( exec 2>&5 5>&- 4>&-; ") + (plan.directory ? "cd \"$d\" && { " : "{ ") +
       commandWords(plan, true) + "; }; )\n";
  s += "s=$?\nexec 2>&5 5>&-\n";
  s += "c\nz e \"$s\"\nexit \"$s\"\n";
  // One line: a log of the call shows it whole, and any login shell takes it.
  std::string line;
  for (char ch : s) {
    if (ch == '\n') {
      line += "; ";
    } else {
      line += ch;
    }
  }
  return line.substr(0, line.size() - 2);
}

std::string sessionCleanupScript(const std::string& token, const std::string& pid,
                                 const std::string& dir) {
  // The token is matched in two halves, so that this text, which the host
  // may run under a reused process id, never matches itself.
  const size_t half = token.size() / 2;
  std::string s = "p=" + base::quoteIfNeeded(pid) + "; ";
  s += "a=$(tr '\\0' ' ' </proc/$p/cmdline 2>/dev/null) || a=$(ps -o args= -p $p 2>/dev/null); ";
  s += "case $a in *" + token.substr(0, half) + "\"\"" + token.substr(half) + "*) ";
  s += "kill -TERM -$p 2>/dev/null || kill -TERM $p 2>/dev/null; i=0; ";
  s += "while kill -0 -$p 2>/dev/null && [ $i -lt 10 ]; do sleep 0.2 2>/dev/null || sleep 1; "
       "i=$((i+1)); done; kill -KILL -$p 2>/dev/null;; esac";
  if (!dir.empty()) s += "; rm -rf " + base::quoteIfNeeded(dir);
  return s + "; exit 0";
}

std::string frameHeader(size_t length) { return std::to_string(length) + "\n"; }

}  // namespace zembo
