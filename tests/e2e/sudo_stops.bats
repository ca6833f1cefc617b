#!/usr/bin/env bats
# Stops of a run whose command runs under sudo for a login user that is not
# root. The command runs as root there, where the login user cannot signal
# it; --timeout, SIGTERM and Ctrl-C must still end it and what it started,
# through sudo, or say that they could not.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

setup() {
  OUT=$(e2e_scratch)
  SRC=$(e2e_scratch)
  echo data >"$SRC/file.txt"
  # Unique: what the command starts is found by it in ps.
  MARK=sudostop-$$-$RANDOM
  LOGIN=$E2E_TEST_USER@127.0.0.2
  PASS=$(e2e_encode "$E2E_SUDO_PASS")
}

teardown() {
  # Whatever a failing test left running is ours to end: our marker names it.
  local pid
  for pid in $(pgrep -f -- "$MARK"); do kill -KILL "$pid" 2>/dev/null || true; done
}

# Runs zembo in the background with the sudo password for askpass; sets ZEMBO.
# The stop signals start at their defaults even where this suite runs under nohup.
zembo_bg() {
  LC_SUDO_PASS=$PASS env --default-signal=HUP,TERM zembo "$@" >"$OUT/out" 2>"$OUT/err" 3>&- &
  ZEMBO=$!
}

# Waits (at most $1 s) for the background zembo; sets STATUS.
wait_zembo() {
  rel_wait_until "$1" rel_ended "$ZEMBO" || { echo "zembo still running"; kill "$ZEMBO"; return 1; }
  STATUS=0
  wait "$ZEMBO" || STATUS=$?
  echo "status $STATUS:"
  cat "$OUT/err"
}

# A command whose child writes the time to $OUT/$MARK every second, with the
# marker in its arguments; it notes its directory in $OUT/workdir and its
# user id in $OUT/started, and waits.
# $1, when given, starts the child in a session of its own instead (setsid):
# out of reach of any process group the run knows.
ticking() {
  echo "pwd >$OUT/workdir; ${1:+setsid }sh -c 'while :; do date +%s.%N >$OUT/$MARK; sleep 1; done; : $MARK' & id -u >$OUT/started; wait"
}

# True when the child writes no more and nothing with the marker runs.
ticks_stopped() {
  [ -s "$OUT/$MARK" ] || { echo "the child never wrote"; return 1; }
  local before
  before=$(cat "$OUT/$MARK")
  sleep 2.5
  [ "$(cat "$OUT/$MARK")" = "$before" ] || { echo "the child still writes"; return 1; }
  ! pgrep -f -- "$MARK" >/dev/null || { ps -o pid,ppid,user,args -p "$(pgrep -d, -f -- "$MARK")"; return 1; }
}

# Starts the ticking command as root, through the login user's sudo.
start_ticking() {
  rm -f "$OUT/started" "$OUT/$MARK"
  zembo_bg "$@" --sudo "$LOGIN" -- "$(ticking)"
  rel_wait_until 30 test -s "$OUT/started" || { cat "$OUT/err"; return 1; }
  [ "$(cat "$OUT/started")" = 0 ]
  rel_wait_until 5 test -s "$OUT/$MARK"
}

@test "--timeout, SIGTERM and SIGHUP end a command under sudo and what it started, the login user not root" {
  local how form want
  for row in "timeout dir 124" "TERM cmd 143" "HUP dir 129"; do
    read -r how form want <<<"$row"
    local args=()
    # Long enough for the start on a busy machine.
    [ "$how" = timeout ] && args+=(--timeout 15)
    [ "$form" = dir ] && args+=(--dir "$SRC")
    start_ticking "${args[@]}"
    [ "$how" = timeout ] || kill -"$how" "$ZEMBO"
    wait_zembo 60
    [ "$STATUS" -eq "$want" ]
    # Ended, so nothing to warn about.
    ! grep -F "may still run" "$OUT/err"
    ticks_stopped
  done
}

# Runs the line on a terminal of its own (script) in the background, its
# keyboard fd 7; script runs it with $SHELL: bash waits out the SIGINT that its
# child handled and goes on to write the status, where dash would die of it.
on_terminal() {
  mkfifo "$OUT/keys"
  SHELL=/bin/bash timeout 90 script -qf -c "$1; echo \$? >$OUT/status" "$OUT/typescript" <"$OUT/keys" >/dev/null 3>&- &
  TERM_JOB=$!
  exec 7>"$OUT/keys"
}

# Types Ctrl-C once the command runs; waits for the status the line wrote.
ctrl_c() {
  rel_wait_until 30 test -s "$OUT/started"
  rel_wait_until 5 test -s "$OUT/$MARK"
  sleep 0.5
  printf '\003' >&7
  rel_wait_until 40 test -s "$OUT/status"
  exec 7>&-
  kill "$TERM_JOB" 2>/dev/null || true
  wait "$TERM_JOB" || true
  tr -d '\r' <"$OUT/typescript"
}

@test "Ctrl-C under sudo ends the command and what it started, with 130: askpass and a terminal that sudo asks on" {
  # With the password for askpass, zembo gets the SIGINT and stops the run.
  on_terminal "LC_SUDO_PASS=$PASS zembo --sudo --dir $SRC $LOGIN -- \"$(ticking)\""
  ctrl_c
  [ "$(cat "$OUT/status")" -eq 130 ]
  grep -q "zembo: interrupted by SIGINT" "$OUT/typescript"
  ticks_stopped

  # Without one, ssh -t gives sudo a terminal to ask on, and the Ctrl-C goes
  # to the host: the command's status comes back, not the client's 255.
  rm -f "$OUT/keys" "$OUT/status" "$OUT/started" "$OUT/$MARK"
  on_terminal "zembo --sudo $LOGIN -- \"$(ticking)\""
  rel_wait_until 30 grep -q "password for $E2E_TEST_USER" "$OUT/typescript"
  printf '%s\r' "$E2E_SUDO_PASS" >&7
  ctrl_c
  [ "$(cat "$OUT/status")" -eq 130 ]
  ticks_stopped
}

@test "on a terminal under sudo, a Ctrl-C that the command handles leaves the run going" {
  # The command catches SIGINT and goes on until told to end; sudo asks on the terminal.
  local cmd="trap 'echo caught >$OUT/caught' INT; id -u >$OUT/started; date >$OUT/$MARK"
  cmd+="; while [ ! -e $OUT/go ]; do sleep 1; done; echo finished"
  on_terminal "zembo --sudo $LOGIN -- \"$cmd\""
  rel_wait_until 30 grep -q "password for $E2E_TEST_USER" "$OUT/typescript"
  printf '%s\r' "$E2E_SUDO_PASS" >&7
  rel_wait_until 30 test -s "$OUT/started"
  sleep 0.5
  printf '\003' >&7
  rel_wait_until 10 test -s "$OUT/caught"
  sleep 2
  # Still running; told to end, it ends well.
  [ ! -e "$OUT/status" ]
  touch "$OUT/go"
  rel_wait_until 20 test -s "$OUT/status"
  exec 7>&-
  wait "$TERM_JOB" || true
  tr -d '\r' <"$OUT/typescript"
  [ "$(cat "$OUT/status")" -eq 0 ]
  tr -d '\r' <"$OUT/typescript" | grep -q 'finished$'
}

@test "a process under sudo that left the command's process groups: the stop says the command may still run" {
  zembo_bg --dir "$SRC" --sudo "$LOGIN" -- "$(ticking setsid)"
  rel_wait_until 30 test -s "$OUT/started"
  kill -TERM "$ZEMBO"
  wait_zembo 40
  [ "$STATUS" -eq 143 ]
  grep -qxF "zembo: warning: the command may still run on $LOGIN: cannot end it: it runs as another user (sudo) and did not end" "$OUT/err"
  # It does run on, as root; the work directory went all the same.
  pgrep -f -- "$MARK" >/dev/null
  [ "$(ps -o user= -p "$(pgrep -f -- "$MARK" | head -n 1)")" = root ]
  [ ! -e "$(cat "$OUT/workdir")" ]
}
