// The two helper scripts placed on the host next to the copied files (or in
// /tmp without a work directory), and their installation.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "zembo/remote/target.h"

namespace zembo {

// The askpass helper of one run: prints the sudo password for `sudo -A`,
// which runs it as the login user, from the encoded value written into the
// helper itself (a leading "_b64:" dropped). The password thus reaches the
// host in the install's standard input, never in an environment that sudo
// would hand on to the command's user. The helper removes itself first, so
// the password is gone from the host once sudo has read it; a wrong password
// is therefore not tried again.
std::string askpassHelperFor(std::string_view encodedPassword);

// Decodes every LC_* variable whose value starts with "_b64:", then runs "$1".
// A value that does not decode (no base64 on the host, say) stops it before
// the command runs on an empty value. Under sudo the password never comes this
// far (see withholdSudoPassword); one forwarded all the same, in a run without
// sudo, is not for the command either, nor for what it starts as another user.
inline constexpr std::string_view kDecodeHelper =
    R"sh(#!/bin/sh
for v in $(env | sed -n 's/^\(LC_[A-Za-z0-9_]*\)=_b64:.*$/\1/p'); do
    eval "val=\${$v}"
    val=$(printf '%s' "${val#_b64:}" | tr -- '_-' '/+' | base64 -d) || {
        echo "zembo: the host could not decode $v (is base64 installed?); nothing was run" >&2
        exit 1
    }
    export "$v=$val"
done
unset LC_SUDO_PASS
exec sh -c "$1"
)sh";

// Under sudo the decode helper ends in this text instead of its last line. A
// stop reaches the command through sudo, the one process of it that the login
// user may signal, and sudo hands the signal on to this shell alone: without a
// terminal the shell dies of it, and the watcher it started (as the same user)
// sees it gone and ends the rest of its process group, the command and what it
// started (all but itself and the ps it runs to look): SIGTERM, SIGKILL two
// seconds later. On a terminal the signals reach the command's group from the
// terminal itself: the shell waits for the command and then has the watcher
// end what is left. A command that ends by itself gives its status as the
// shell's exit status (128 and the number after a signal), not as the death
// of sudo by that signal. After a normal end the watcher goes and leaves
// everything as it is. The group is the ssh session's own, so nothing else
// is in it.
inline constexpr std::string_view kSudoCommandTail =
    R"sh(w='trap "" HUP INT QUIT TERM; e=; trap e=1 USR1; h=$1
while [ -z "$e" ] && kill -0 "$h" 2>/dev/null; do sleep 1; done
g=$(ps -o pgid= -p $$ | tr -d " ")
[ -n "$g" ] || exit 0
members() {
    a=$(ps -e -o pid= -o ppid= -o pgid=)
    k=" $$ $(echo $(echo "$a" | while read -r p q r; do [ "$q" = $$ ] && echo "$p"; done)) "
    m=$(echo "$a" | while read -r p q r; do case $k in *" $p "*|*" $q "*) ;; *)
        [ "$r" = "$g" ] && [ "$p" != "$h" ] && echo "$p";; esac; done)
}
members
[ -n "$m" ] || exit 0
kill -TERM $m 2>/dev/null
f=1; sleep 0.2 2>/dev/null && f=5
i=0
while [ $i -lt $((2*f)) ]; do
    a=; for p in $m; do kill -0 "$p" 2>/dev/null && a=1; done
    [ -n "$a" ] || exit 0
    sleep 0.2 2>/dev/null || sleep 1
    i=$((i+1))
done
members
[ -z "$m" ] || kill -KILL $m 2>/dev/null'
sh -c "$w" zembo-watch "$$" </dev/null >/dev/null 2>&1 &
w=$!
s=
[ -t 0 ] && trap s=1 HUP INT QUIT TERM
sh -c "$1"
c=$?
if [ -n "$s" ]; then
    kill -USR1 "$w" 2>/dev/null
    while kill -0 "$w" 2>/dev/null; do wait "$w"; done
else
    kill -KILL "$w" 2>/dev/null
fi
exit "$c"
)sh";

// Put after the first line of the decode helper on a host reached over ssh,
// whose sshd may drop the forwarded variables: LC_ZEMBO_HOST is always sent,
// so without it nothing arrived, and the command must not run on lost values.
inline constexpr std::string_view kForwardingCheck =
    R"sh(if [ -z "$LC_ZEMBO_HOST" ]; then
    echo 'zembo: the host did not accept the forwarded LC_* variables (its sshd needs AcceptEnv LC_*); nothing was run' >&2
    exit 1
fi
)sh";

// The decode helper for a host reached over ssh: kDecodeHelper with
// kForwardingCheck after its first line.
std::string remoteDecodeHelper();

// The helper with kSudoCommandTail in place of its last line, for a command
// run under sudo.
std::string sudoDecodeHelper(std::string_view helper);

// True when the run installs the askpass helper: sudo with a non-empty
// LC_SUDO_PASS in the run's environment.
bool wantsAskpass(bool sudo, const base::environment& env);

// Under sudo, once the askpass helper holds the password: takes LC_SUDO_PASS,
// and ZEMBO_VAL_SUDO_PASS that it may have come from, out of the target's
// environment, so that neither the command's ssh session nor, here, the
// command's shell is given them, and sudo -E hands them to nobody.
void withholdSudoPassword(const target& tgt);

// Where a run's helpers go; `askpass` is empty when none is installed.
struct helperPaths {
  std::string askpass;
  std::string decode;
};

// Inside the work directory: "<dir>/.zembo-askpass" and "<dir>/.zembo-decode-env".
helperPaths workDirHelperPaths(const std::string& workDir, bool askpass);

// In /tmp for the command form, named after the process id (or "$$" where a
// plan shows it): "/tmp/.zembo-askpass-<pid>" and "/tmp/.zembo-decode-env-<pid>".
helperPaths tmpHelperPaths(const std::string& pid, bool askpass);

// Writes the helper to `path` on the target as an executable file; in /tmp
// (fileInstall::exclusive) nothing that stands at the name is followed or
// reused. The decode helper is the one the target's side needs: with the
// forwarding check where the values can be lost on the way, and with
// kSudoCommandTail when endGroupUnderSudo is set (a command under sudo in a
// process group of its own).
// The askpass helper carries the password of the target's LC_SUDO_PASS and is always
// installed exclusive: the login user's alone (mode 0700), never written
// through anything that stands at its name.
base::maybeError copyAskpassHelper(const target& tgt, const std::string& remotePath);
base::maybeError copyDecodeHelper(const target& tgt, const std::string& remotePath, fileInstall how,
                                  bool underSudo);

}  // namespace zembo
