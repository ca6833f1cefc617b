#!/usr/bin/env bats
# Many zembo runs at once against one host: each keeps its own output and exit
# status, and nothing of any run (work directory, /tmp helper, control socket,
# ssh process) is left once they have ended.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

setup() {
  e2e_clear_ssh_log
  SRC=$(e2e_scratch)
  MARKER=marker-$$-$RANDOM
  touch "$SRC/$MARKER"
  printf '#!/bin/bash\necho "run $1 in $PWD"; echo "err $1" >&2; exit $(($1 %% 5))\n' >"$SRC/job.sh"
  OUT=$(e2e_scratch)
  PIDS=()
}

teardown() {
  local pid
  for pid in "${PIDS[@]}"; do rel_ended "$pid" || kill "$pid" 2>/dev/null || true; done
}

all_ended() {
  local pid
  for pid in "${PIDS[@]}"; do rel_ended "$pid" || return 1; done
}

@test "50 runs at once: own outputs and statuses, nothing left behind" {
  local i pid status want
  for i in $(seq 1 50); do
    if [ $((i % 2)) -eq 0 ]; then
      zembo 127.0.0.2 "$SRC/job.sh" "$i" >"$OUT/$i.out" 2>"$OUT/$i.err" &
    else
      zembo 127.0.0.2 -- "echo run $i; echo err $i >&2; exit $((i % 5))" \
        >"$OUT/$i.out" 2>"$OUT/$i.err" &
    fi
    PIDS[i]=$!
  done
  rel_wait_until 120 all_ended

  for i in $(seq 1 50); do
    pid=${PIDS[i]}
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq $((i % 5)) ] || { echo "run $i: status $status"; cat "$OUT/$i.err"; false; }
    # zembo's pid names the run's socket: these are the runs we started.
    grep -qE "ControlPath=/tmp/\.zembo-ctl-$pid-[A-Za-z0-9]{6}/s]" "$E2E_DIR/ssh.log"

    [ "$(wc -l <"$OUT/$i.out")" -eq 1 ]
    want="err $i"
    [ $((i % 5)) -eq 0 ] || want+=$'\n'"zembo: exit status $((i % 5))"
    [ "$(cat "$OUT/$i.err")" = "$want" ] || { echo "run $i:"; cat "$OUT/$i.err"; false; }
    if [ $((i % 2)) -eq 0 ]; then
      read -r word n _ dir <"$OUT/$i.out"
      [ "$word $n" = "run $i" ] && [[ "$dir" == /tmp/zembo-?????? ]]
      [ ! -e "$dir" ]
    else
      [ "$(cat "$OUT/$i.out")" = "run $i" ]
      [ ! -e "/tmp/.zembo-decode-env-$pid" ]
    fi
  done

  # Every master has been told to end; give the last of them a moment.
  for pid in "${PIDS[@]}"; do
    rel_wait_until 5 rel_run_gone "$pid" || { echo "left of $pid: $(rel_run_processes "$pid")"; false; }
  done
  ! compgen -G "/tmp/zembo-*/$MARKER"
}
