// The shell text that ends the commands a stopped run left running on the
// host. sshd starts each session of one connection as a child of the same
// process, in a process group of its own; a run's ssh calls share one
// connection, so the text, run over it, ends the process group of every other
// session of that connection: the command, and whatever it started there.
//
// It gives each group SIGTERM, waits up to two seconds, then sends SIGKILL.
// Its exit status says what it could not do (kRemoteStop*).
#pragma once

#include <string_view>

namespace zembo {

inline constexpr int kRemoteStopNoPs = 3;          // the host has no `ps -e -o pid= -o ppid=`
inline constexpr int kRemoteStopNotPermitted = 4;  // a group outlived SIGKILL (another user's)

inline constexpr std::string_view kRemoteStopScript =
    "s=$(ps -e -o pid= -o ppid= 2>/dev/null) || exit 3; "
    "g=$(echo \"$s\" | while read -r p q; do "
    "[ \"$q\" = \"$PPID\" ] && [ \"$p\" != \"$$\" ] && echo \"$p\"; done); "
    "[ -n \"$g\" ] || exit 0; "
    "for p in $g; do kill -TERM -\"$p\" 2>/dev/null || kill -TERM \"$p\" 2>/dev/null; done; "
    "i=0; while [ $i -lt 10 ]; do a=; "
    "for p in $g; do kill -0 -\"$p\" 2>/dev/null && a=1; done; "
    "[ -z \"$a\" ] && exit 0; sleep 0.2 2>/dev/null || sleep 1; i=$((i+1)); done; "
    "for p in $g; do kill -KILL -\"$p\" 2>/dev/null; done; sleep 0.2 2>/dev/null || sleep 1; "
    "for p in $g; do kill -0 -\"$p\" 2>/dev/null && exit 4; done; exit 0";

// The same for a command run under sudo. Its processes run as another user:
// the login user may signal sudo, which hands the signal on (and the helper
// under sudo ends the rest of the command's process group, see
// kSudoCommandTail), but not the command itself. So a process counts as gone
// only once it has no /proc entry either, not when a signal to it is refused.
// Counted is every process below the sessions when the stop began, also one
// that left their groups (sudo's own terminal, a session of its own). SIGKILL
// goes to the groups after two seconds; what still runs five seconds later
// was out of reach.
inline constexpr std::string_view kRemoteSudoStopScript =
    "s=$(ps -e -o pid= -o ppid= 2>/dev/null) || exit 3; "
    "g=$(echo \"$s\" | while read -r p q; do "
    "[ \"$q\" = \"$PPID\" ] && [ \"$p\" != \"$$\" ] && echo \"$p\"; done); "
    "[ -n \"$g\" ] || exit 0; "
    "l=; n=\" $(echo $g) \"; while [ \"$n\" != \"$l\" ]; do l=$n; "
    "n=\" $(echo $(echo \"$s\" | while read -r p q; do case $l in *\" $p \"*|*\" $q \"*) "
    "echo \"$p\";; esac; done)) \"; done; "
    "alive() { for p in $l; do kill -0 \"$p\" 2>/dev/null && return 0; "
    "[ -d \"/proc/$p\" ] && return 0; done; return 1; }; "
    "for p in $g; do kill -TERM -\"$p\" 2>/dev/null || kill -TERM \"$p\" 2>/dev/null; done; "
    "f=1; sleep 0.2 2>/dev/null && f=5; "
    "i=0; while [ $i -lt $((2*f)) ]; do alive || exit 0; sleep 0.2 2>/dev/null || sleep 1; "
    "i=$((i+1)); done; "
    "for p in $g; do kill -KILL -\"$p\" 2>/dev/null || kill -KILL \"$p\" 2>/dev/null; done; "
    "i=0; while [ $i -lt $((5*f)) ]; do alive || exit 0; sleep 0.2 2>/dev/null || sleep 1; "
    "i=$((i+1)); done; exit 4";

}  // namespace zembo
