#!/usr/bin/env bats
# Runs that always end: a host that accepts and never answers, a link that
# goes silent in the middle of a transfer, a command or value command that
# never ends under --timeout, and Ctrl-C from the terminal. Each run must end
# within its bound and leave nothing behind: no remote process, no work
# directory, no control directory here.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

setup() {
  OUT=$(e2e_scratch)
  SRC=$(e2e_scratch)
  echo data >"$SRC/file.txt"
  MARK=tl-$$-$RANDOM
  PROXY=""
}

teardown() {
  [ -n "$PROXY" ] && kill "$PROXY" 2>/dev/null || true
  # Whatever a failing test left running is ours to end: our marker names it.
  local pid
  for pid in $(cat "$OUT"/*.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

# Starts the proxy of lib/stall_proxy.py on 127.0.0.3 in front of the suite's
# sshd, stalling after $1 bytes ($2: "each" for each connection alone); sets
# PROXY (its pid) and PROXY_PORT.
start_proxy() {
  python3 "$BATS_TEST_DIRNAME/lib/stall_proxy.py" 127.0.0.3 "$E2E_PORT" "$OUT/proxy.port" "$1" 120 ${2:-} 3>&- &
  PROXY=$!
  rel_wait_until 10 test -s "$OUT/proxy.port"
  PROXY_PORT=$(cat "$OUT/proxy.port")
  # The proxy's address is a host of its own for the known-hosts check.
  echo "[127.0.0.3]:$PROXY_PORT $(cut -d' ' -f1,2 "$E2E_DIR/host_key.pub")" >>"$E2E_DIR/known_hosts"
}

# Runs zembo in the background with its outcome file; sets ZEMBO. The stop
# signals start at their defaults even where this suite runs under nohup or
# as a background job.
zembo_bg() {
  ZEMBO_OUTCOME_FILE=$OUT/outcome env --default-signal=HUP,INT,TERM zembo "$@" >"$OUT/out" 2>"$OUT/err" 3>&- &
  ZEMBO=$!
}

# Waits (at most $1 s) for the background zembo; sets STATUS and ELAPSED.
wait_zembo() {
  local start=$SECONDS
  rel_wait_until "$1" rel_ended "$ZEMBO" || { echo "zembo still running"; kill "$ZEMBO"; return 1; }
  STATUS=0
  wait "$ZEMBO" || STATUS=$?
  ELAPSED=$((SECONDS - start))
  echo "status $STATUS after ${ELAPSED}s:"
  cat "$OUT/err"
}

outcome_word() { python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["outcome"])' "$OUT/outcome"; }

# True when none of the pids the remote command wrote to $OUT/remote.pid lives.
remote_gone() {
  local pid
  for pid in $(cat "$OUT/remote.pid"); do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}

# A remote command that notes its work directory and its pids (a shell and a
# child of it), then never ends.
never_ending() {
  echo "pwd >$OUT/workdir; echo \$\$ >$OUT/remote.pid; sleep 600 & echo \$! >>$OUT/remote.pid; echo started >$OUT/started; wait"
}

@test "a host that accepts and never speaks is unreachable after the connect timeout" {
  start_proxy 0
  local started=$SECONDS
  ZEMBO_OUTCOME_FILE=$OUT/outcome run -255 timeout 40 zembo -p "$PROXY_PORT" 127.0.0.3 -- true
  echo "$output"
  # The default bound is 10 s; the control directory of the run is gone.
  [ $((SECONDS - started)) -ge 9 ] && [ $((SECONDS - started)) -lt 25 ]
  [ "$(outcome_word)" = unreachable ]
  [[ "${lines[-1]}" == "zembo: connection to 127.0.0.3 timed out after 10 s: "* ]]
  # --connect-timeout sets the bound, in directory mode too.
  : >"$OUT/outcome"
  started=$SECONDS
  ZEMBO_OUTCOME_FILE=$OUT/outcome run -255 timeout 40 zembo --connect-timeout 2 --dir "$SRC" -p "$PROXY_PORT" 127.0.0.3 -- true
  [ $((SECONDS - started)) -lt 8 ]
  [ "$(outcome_word)" = unreachable ]
  [ "${lines[-1]}" = "zembo: connection to 127.0.0.3 timed out after 2 s: failed to create temp dir: exit status 255" ]
}

@test "the user's own connection bounds win: their ssh configuration's, and --ssh-option's over zembo's defaults" {
  start_proxy 0
  # A user whose ssh configuration bounds every host: 2 s to connect, keep-alive 2 s.
  mkdir "$OUT/bin"
  { printf 'Host *\n  ConnectTimeout 2\n  ServerAliveInterval 2\n'; cat "$E2E_DIR/ssh_config"; } >"$OUT/ssh_config"
  cat >"$OUT/bin/ssh" <<WRAPPER
#!/bin/sh
for a in "\$@"; do [ "\$a" = -G ] || printf '[%s] ' "\$a"; done >>"$OUT/ssh.log"; echo >>"$OUT/ssh.log"
exec /usr/bin/ssh -F "$OUT/ssh_config" "\$@"
WRAPPER
  chmod +x "$OUT/bin/ssh"
  PATH=$OUT/bin:$PATH run -0 --separate-stderr zembo -n -p "$PROXY_PORT" 127.0.0.3 -- true
  [ "${lines[1]}" = "  ssh -o SendEnv=LC_* -p $PROXY_PORT 127.0.0.3 /tmp/.zembo-decode-env-\$\$ 'true'" ] || { echo "$output"; false; }
  local started=$SECONDS
  PATH=$OUT/bin:$PATH ZEMBO_OUTCOME_FILE=$OUT/outcome run -255 timeout 40 zembo -p "$PROXY_PORT" 127.0.0.3 -- true
  [ $((SECONDS - started)) -lt 8 ] || { echo "$output"; false; }
  [ "$(outcome_word)" = unreachable ]
  [[ "${lines[-1]}" == "zembo: connection to 127.0.0.3 timed out after 2 s: "* ]] || { echo "$output"; false; }
  ! grep -q 'ConnectTimeout=\|ServerAlive' "$OUT/ssh.log" || { cat "$OUT/ssh.log"; false; }
  # The one connection leaves them to the user as well.
  : >"$OUT/ssh.log"
  : >"$OUT/outcome"
  started=$SECONDS
  PATH=$OUT/bin:$PATH ZEMBO_OUTCOME_FILE=$OUT/outcome run -255 timeout 40 zembo --one-connection -p "$PROXY_PORT" 127.0.0.3 -- true
  [ $((SECONDS - started)) -lt 8 ] || { echo "$output"; false; }
  [ "$(outcome_word)" = unreachable ]
  [[ "${lines[-1]}" == "zembo: connection to 127.0.0.3 timed out after 2 s: "* ]] || { echo "$output"; false; }
  ! grep -q 'ConnectTimeout=\|ServerAlive' "$OUT/ssh.log" || { cat "$OUT/ssh.log"; false; }

  # With the suite's configuration, which sets none: --ssh-option replaces the default.
  e2e_clear_ssh_log
  : >"$OUT/outcome"
  started=$SECONDS
  ZEMBO_OUTCOME_FILE=$OUT/outcome run -255 timeout 40 zembo --ssh-option ConnectTimeout=3 -p "$PROXY_PORT" 127.0.0.3 -- true
  [ $((SECONDS - started)) -lt 9 ] || { echo "$output"; false; }
  [[ "${lines[-1]}" == "zembo: connection to 127.0.0.3 timed out after 3 s: "* ]] || { echo "$output"; false; }
  e2e_ssh_log | grep -qF '[-o] [ServerAliveInterval=15] [-o] [ServerAliveCountMax=4] [-o] [ConnectTimeout=3]'
  ! e2e_ssh_log | grep -qF 'ConnectTimeout=10'
}

@test "a link that goes silent in the middle of a transfer ends the run within its bound" {
  start_proxy $((4 << 20))
  truncate -s 256M "$SRC/$MARK"
  # The suite's ssh, with keep-alive probes a second apart, so that the dead
  # link is found in seconds rather than the minute of the defaults.
  mkdir "$OUT/bin"
  printf '#!/bin/sh\nexec %q -o ServerAliveInterval=1 -o ServerAliveCountMax=3 "$@"\n' "$E2E_DIR/bin/ssh" >"$OUT/bin/ssh"
  chmod +x "$OUT/bin/ssh"
  PATH=$OUT/bin:$PATH zembo_bg --connect-timeout 2 --dir "$SRC" -p "$PROXY_PORT" 127.0.0.3 -- true
  wait_zembo 40
  [ "$STATUS" -eq 255 ]
  # Keep-alive (3 s), then each cleanup call at most its bound (2 s + 5 s).
  [ "$ELAPSED" -lt 30 ]
  [ "$(outcome_word)" = connection-lost ]
  rel_wait_until 5 rel_run_gone "$ZEMBO"
}

@test "a link that goes silent under a run ended by --timeout: the work directory goes over a connection of its own" {
  start_proxy $((4 << 20)) each
  truncate -s 256M "$SRC/$MARK"
  zembo_bg --connect-timeout 2 --timeout 6 --dir "$SRC" -p "$PROXY_PORT" 127.0.0.3 -- true
  wait_zembo 40
  [ "$STATUS" -eq 124 ]
  [ "$(outcome_word)" = timeout ]
  # The limit, the removal over the silent connection (2 s + 5 s), then one of its own.
  [ "$ELAPSED" -lt 30 ]
  [ -z "$(ls -d /tmp/zembo-*/"$MARK" 2>/dev/null)" ]
  rel_wait_until 5 rel_run_gone "$ZEMBO"
}

@test "a command that never ends is ended by --timeout, on the host too" {
  local started=$SECONDS
  zembo_bg --timeout 3 --dir "$SRC" 127.0.0.2 -- "$(never_ending)"
  wait_zembo 30
  [ "$STATUS" -eq 124 ]
  [ "$(tail -n 1 "$OUT/err")" = "zembo: timed out after 3s" ]
  [ $((SECONDS - started)) -ge 3 ] && [ $((SECONDS - started)) -lt 20 ]
  [ "$(outcome_word)" = timeout ]
  rel_wait_until 5 remote_gone
  [ ! -e "$(cat "$OUT/workdir")" ]
  rel_wait_until 5 rel_run_gone "$ZEMBO"
  # The command form: its helper in /tmp goes as well.
  : >"$OUT/outcome"
  zembo_bg --timeout 2s 127.0.0.2 -- "$(never_ending)"
  wait_zembo 30
  [ "$STATUS" -eq 124 ]
  rel_wait_until 5 remote_gone
  [ ! -e "/tmp/.zembo-decode-env-$ZEMBO" ]
}

@test "a value command that never ends is ended by --timeout" {
  zembo_bg --timeout 2 -C "X=echo \$\$ >$OUT/value.pid; exec sleep 600" 127.0.0.2 -- true
  wait_zembo 30
  [ "$STATUS" -eq 124 ]
  [ "$ELAPSED" -lt 15 ]
  [ "$(outcome_word)" = timeout ]
  ! kill -0 "$(cat "$OUT/value.pid")" 2>/dev/null
  # The project file's limit counts as well; what the command started ends with it.
  printf 'timeout: 1s\nenv:\n  cmd:\n    Y: "sleep 600 & echo $! >%s/child.pid; wait"\n' "$OUT" >"$SRC/zembo.yml"
  zembo_bg --dir "$SRC" 127.0.0.2 -- true
  wait_zembo 30
  [ "$STATUS" -eq 124 ]
  [ "$(tail -n 1 "$OUT/err")" = "zembo: timed out after 1s" ]
  child_gone() { ! kill -0 "$(cat "$OUT/child.pid")" 2>/dev/null; }
  rel_wait_until 5 child_gone
}

@test "Ctrl-C on the terminal ends the remote command and every trace of the run" {
  local cmd
  cmd="ZEMBO_OUTCOME_FILE=$OUT/outcome zembo --dir $SRC 127.0.0.2 -- '$(never_ending)'; echo \$? >$OUT/status"
  # script gives zembo a terminal; a ^C typed there is SIGINT to its foreground
  # group. script runs the line with $SHELL: bash waits out the SIGINT that its
  # child handled and goes on to write the status, where dash would die of it.
  { rel_wait_until 30 test -s "$OUT/started"; sleep 0.5; printf '\003'; sleep 10; } 3>&- |
    SHELL=/bin/bash timeout 60 script -q -c "$cmd" "$OUT/typescript" >/dev/null 3>&- &
  local script_job=$!
  rel_wait_until 40 test -s "$OUT/status"
  kill "$script_job" 2>/dev/null || true
  cat "$OUT/typescript"
  [ "$(cat "$OUT/status")" -eq 130 ]
  [ "$(outcome_word)" = interrupted ]
  rel_wait_until 5 remote_gone
  [ ! -e "$(cat "$OUT/workdir")" ]
  grep -q "zembo: interrupted by SIGINT" "$OUT/typescript"
  # No control directory of any zembo that no longer runs is ours; this
  # run's pid is in the name of its own.
  local pid
  pid=$(sed -n 's/.*zembo-ctl-\([0-9]*\)-.*/\1/p' "$E2E_DIR/ssh.log" | tail -n 1)
  [ -n "$pid" ]
  rel_wait_until 5 rel_run_gone "$pid"
}

@test "SIGTERM and SIGHUP end a run with 143 and 129; a SIGHUP ignored from the start stays ignored" {
  local sig want
  for sig in TERM:143 HUP:129; do
    want=${sig#*:}
    : >"$OUT/outcome"
    rm -f "$OUT/started"
    zembo_bg 127.0.0.2 -- "$(never_ending)"
    rel_wait_until 30 test -s "$OUT/started"
    kill -"${sig%%:*}" "$ZEMBO"
    wait_zembo 30
    [ "$STATUS" -eq "$want" ]
    [ "$(outcome_word)" = interrupted ]
    rel_wait_until 5 remote_gone
  done
  # As under nohup: the hangup passes, the run ends as it would have.
  (trap '' HUP; exec zembo 127.0.0.2 -- 'sleep 2; echo done' >"$OUT/out" 2>"$OUT/err" 3>&-) &
  ZEMBO=$!
  sleep 1
  kill -HUP "$ZEMBO"
  wait_zembo 30
  [ "$STATUS" -eq 0 ]
  [ "$(cat "$OUT/out")" = done ]
}

# A script in $SRC that notes its work directory and its pid (that of the
# sleep it becomes), then sleeps far longer than any test; with "deaf" it
# ignores SIGTERM first, so that ending it on the host takes its full bound.
write_sleeping_script() {
  {
    [ "${1:-}" = deaf ] && echo "trap '' TERM"
    printf 'pwd >%q/workdir\necho $$ >%q/remote.pid\necho started >%q/started\nexec sleep 300\n' "$OUT" "$OUT" "$OUT"
  } >"$SRC/s.sh"
  chmod +x "$SRC/s.sh"
  rm -f "$OUT/started" "$OUT/workdir" "$OUT/remote.pid"
}

# Nothing of the run with pid $1 is left: the command on the host, its work
# directory, the control directory and every ssh process of the run (the
# master included).
run_left_nothing() {
  rel_wait_until 5 remote_gone || { echo "the command still runs"; return 1; }
  [ ! -e "$(cat "$OUT/workdir")" ] || { echo "work directory $(cat "$OUT/workdir") is left"; return 1; }
  rel_wait_until 5 rel_run_gone "$1" || { echo "left of run $1: $(rel_run_processes "$1") $(ls -d /tmp/.zembo-ctl-"$1"-* 2>/dev/null)"; return 1; }
}

@test "timeout 3 around zembo, ten times in a row: the command ends, nothing is left, status 124" {
  write_sleeping_script
  local i
  for i in $(seq 1 10); do
    rm -f "$OUT/started" "$OUT/workdir" "$OUT/remote.pid"
    : >"$OUT/outcome"
    # timeout signals zembo and then its own process group (the ssh calls
    # included): two SIGTERMs at once.
    ZEMBO_OUTCOME_FILE=$OUT/outcome run -124 bash -c 'cd "$1" && echo $$ >"$2/zembo.pid" && exec env --default-signal=HUP,TERM timeout 3 zembo 127.0.0.2 ./s.sh 3>&-' _ "$SRC" "$OUT"
    echo "run $i: $output"
    [ -s "$OUT/started" ]
    [ "${lines[-1]}" = "zembo: interrupted by SIGTERM" ]
    [ "$(outcome_word)" = interrupted ]
    run_left_nothing "$(pgrep -P "$(cat "$OUT/zembo.pid")" zembo || cat "$OUT/zembo.pid")"
  done
}

# Each row: the first signal, the second, the time between them, the status.
@test "stop signals that come while the run stops are one stop: it cleans up and ends with the first" {
  local row first second gap want
  for row in "TERM TERM 0 143" "TERM TERM 0.02 143" "TERM TERM 0.2 143" "TERM INT 0.05 143" "INT HUP 0.2 130"; do
    read -r first second gap want <<<"$row"
    write_sleeping_script
    : >"$OUT/outcome"
    zembo_bg --dir "$SRC" 127.0.0.2 ./s.sh
    rel_wait_until 30 test -s "$OUT/started"
    kill -"$first" "$ZEMBO"
    [ "$gap" = 0 ] || sleep "$gap"
    kill -"$second" "$ZEMBO" 2>/dev/null || true
    wait_zembo 30
    echo "row: $row"
    [ "$STATUS" -eq "$want" ]
    [ "$(tail -n 1 "$OUT/err")" = "zembo: interrupted by SIG$first" ]
    [ "$(outcome_word)" = interrupted ]
    run_left_nothing "$ZEMBO"
  done
}

@test "a second Ctrl-C a second after the first ends zembo at once, without its cleanups" {
  write_sleeping_script deaf
  local cmd started
  cmd="ZEMBO_OUTCOME_FILE=$OUT/outcome zembo --dir $SRC 127.0.0.2 ./s.sh; echo \$? >$OUT/status"
  # Ending the deaf command on the host takes its bound (2 s and more): the
  # second Ctrl-C comes while the cleanups run. See the Ctrl-C test above for
  # script and SHELL.
  { rel_wait_until 30 test -s "$OUT/started"; sleep 0.5; printf '\003'; sleep 1.5; date +%s.%N >"$OUT/second"; printf '\003'; sleep 10; } 3>&- |
    SHELL=/bin/bash timeout 60 script -q -c "$cmd" "$OUT/typescript" >/dev/null 3>&- &
  local script_job=$!
  rel_wait_until 40 test -s "$OUT/status"
  local ended
  ended=$(date +%s.%N)
  kill "$script_job" 2>/dev/null || true
  cat "$OUT/typescript"
  [ "$(cat "$OUT/status")" -eq 130 ]
  grep -q "zembo: interrupted again; ending without cleanup" "$OUT/typescript"
  ! grep -q "zembo: interrupted by SIGINT" "$OUT/typescript"
  # At once: well before the host's bound would have let the cleanups end.
  python3 -c 'import sys; sys.exit(0 if float(sys.argv[2]) - float(sys.argv[1]) < 1.5 else 1)' "$(cat "$OUT/second")" "$ended"
  # What it leaves (the command on the host and its directory) is documented; ours to end here.
  kill -KILL "$(cat "$OUT/remote.pid")" 2>/dev/null || true
  rm -rf "$(cat "$OUT/workdir")"
}

# Each row: how the run is stopped (timeout: --timeout 3; TERM: kill), the
# form (script, command), the status.
@test "on localhost --timeout and SIGTERM end the command, one that ends in exec sleep included" {
  local row how form want pid
  for row in "timeout script 124" "timeout command 124" "TERM script 143" "TERM command 143"; do
    read -r how form want <<<"$row"
    write_sleeping_script
    local limit=()
    [ "$how" = timeout ] && limit=(--timeout 3)
    if [ "$form" = script ]; then
      (cd "$SRC" && exec env --default-signal=HUP,TERM zembo "${limit[@]}" localhost ./s.sh >"$OUT/out" 2>"$OUT/err" 3>&-) &
    else
      zembo_bg "${limit[@]}" localhost -- "bash $SRC/s.sh"
      ZEMBO=""
    fi
    local job=$!
    rel_wait_until 30 test -s "$OUT/started"
    [ "$how" = TERM ] && kill -TERM "$(pgrep -P "$job" zembo || echo "$job")"
    STATUS=0
    rel_wait_until 30 rel_ended "$job"
    wait "$job" || STATUS=$?
    echo "row: $row: $STATUS $(cat "$OUT/err")"
    [ "$STATUS" -eq "$want" ]
    pid=$(cat "$OUT/remote.pid")
    rel_wait_until 5 remote_gone || { ps -o pid,ppid,args -p "$pid"; false; }
    [ ! -e "$(cat "$OUT/workdir")" ] || [ "$form" = command ]
  done
}

@test "a run whose process group is stopped while its work directory is made comes to interrupted" {
  local try caught=0
  # Up to eight runs, for two whose mktemp call was caught running.
  for try in $(seq 1 8); do
    : >"$OUT/outcome"
    # A process group of its own, signalled whole as a supervisor or parallel does.
    ZEMBO_OUTCOME_FILE=$OUT/outcome setsid env --default-signal=HUP,INT,TERM zembo --dir "$SRC" 127.0.0.2 -- sleep 5 >"$OUT/out" 2>"$OUT/err" 3>&- &
    ZEMBO=$!
    # The moment its ssh call runs mktemp.
    timeout 20 bash -c 'until pgrep -P "$1" -f "mktemp -d /tmp/zembo-XXXXXX" >/dev/null; do sleep 0.01; done' _ "$ZEMBO" && caught=$((caught + 1))
    kill -TERM -- -"$ZEMBO"
    wait_zembo 30
    [ "$STATUS" -eq 143 ]
    [ "$(tail -n 1 "$OUT/err")" = "zembo: interrupted by SIGTERM" ]
    [ "$(outcome_word)" = interrupted ]
    rel_wait_until 5 rel_run_gone "$ZEMBO"
    [ "$caught" -lt 2 ] || return 0
  done
  echo "mktemp caught running in $caught runs only"
  false
}
