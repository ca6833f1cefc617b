#!/usr/bin/env bats
# The host goes away under a run: a private sshd is stopped, with every
# connection it serves, in the middle of a large transfer and in the middle of
# a long command. zembo must end within seconds with a non-zero status and an
# error that names the failure, and leave no process of the run behind.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

setup() {
  SSHD=$(mktemp -d /tmp/rel-sshd.XXXXXX)
  rel_private_sshd "$SSHD"
  OUT=$(e2e_scratch)
  MARKER=big-$$-$RANDOM
  ZEMBO=""
}

teardown() {
  [ -n "$ZEMBO" ] && ! rel_ended "$ZEMBO" && kill "$ZEMBO" 2>/dev/null
  [ -s "$SSHD/sshd.pid" ] && rel_stop_sshd "$SSHD"
  # What the dead host could not remove is ours to remove.
  local left
  for left in /tmp/zembo-*/"$MARKER"; do [ -e "$left" ] && rm -rf "$(dirname "$left")"; done
  [ -n "$ZEMBO" ] && rm -f "/tmp/.zembo-decode-env-$ZEMBO"
  rm -rf "$SSHD"
}

# Size in bytes of the partly transferred file, 0 while it does not exist.
arrived() {
  local f
  for f in /tmp/zembo-*/"$MARKER"; do [ -f "$f" ] && stat -c %s "$f" && return; done
  echo 0
}
transfer_under_way() { [ "$(arrived)" -gt $((8 << 20)) ]; }
command_started() { grep -qx started "$OUT/out"; }

# Stops the server, then expects the run to end promptly and completely.
stop_and_expect_end() {
  rel_stop_sshd "$SSHD"
  local stopped=$SECONDS
  rel_wait_until 15 rel_ended "$ZEMBO" || { echo "zembo still running"; return 1; }
  STATUS=0
  wait "$ZEMBO" || STATUS=$?
  echo "ended $((SECONDS - stopped))s after the stop with $STATUS:"
  cat "$OUT/err"
  [ "$STATUS" -ne 0 ]
  rel_wait_until 5 rel_run_gone "$ZEMBO" || { echo "left: $(rel_run_processes "$ZEMBO")"; return 1; }
}

@test "sshd stopped in the middle of a large transfer" {
  local src
  src=$(e2e_scratch)
  truncate -s 4G "$src/$MARKER"
  zembo --dir "$src" 127.0.0.2 -- true >"$OUT/out" 2>"$OUT/err" &
  ZEMBO=$!
  rel_wait_until 30 transfer_under_way
  [ "$(arrived)" -lt $((4 << 30)) ]
  stop_and_expect_end
  [ "$(tail -n 1 "$OUT/err")" = "zembo: copy failed: exit status 255" ]
}

@test "sshd stopped in the middle of a long command" {
  zembo 127.0.0.2 -- 'echo started; exec sleep 60' >"$OUT/out" 2>"$OUT/err" &
  ZEMBO=$!
  rel_wait_until 30 command_started
  stop_and_expect_end
  # The client's own failure status. The shared master that saw the
  # connection die runs detached with its stderr on /dev/null, so nothing
  # more specific reaches the user.
  [ "$STATUS" -eq 255 ]
  [ "$(tail -n 1 "$OUT/err")" = "zembo: exit status 255" ]
}
