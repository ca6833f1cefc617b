#!/usr/bin/env bats
# --one-connection: one ssh client and one session for the whole run. The
# same runs under both paths must look the same to the user (standard output,
# standard error, exit status, outcome word), with the work directory's random
# name as the only difference; the one-connection run makes one ssh call;
# the command's standard input arrives untouched behind the archive; and
# nothing stays on the host when the run ends, is stopped, or loses its
# connection.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

NOT_ACCEPTED="zembo: the host did not accept the forwarded LC_* variables (its sshd needs AcceptEnv LC_*); nothing was run"

setup_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_start "$E2E_DIR" oc-no-accept-env 127.0.0.32
}

teardown_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_stop "$E2E_DIR" oc-no-accept-env
}

setup() {
  e2e_clear_ssh_log
  OUT=$(e2e_scratch)
  SRC=$(e2e_scratch)
  echo data >"$SRC/file.txt"
  printf '#!/bin/bash\necho "script $PWD args:$* [$(printf %%s "$LC_ZEMBO_ARGS")]"; ls -A; exit "${STATUS:-0}"\n' >"$SRC/job.sh"
  MARK=oc-$$-$RANDOM
}

teardown() {
  local pid
  for pid in $(cat "$OUT"/*.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}

# Runs zembo with $MODE (empty, or --one-connection) in front of "$@" and
# writes what a user sees to $OUT/<name>.{out,err,status,outcome}, the work
# directory's random part made "XXXXXX".
seen() {
  local name=$1 status=0
  shift
  ZEMBO_OUTCOME_FILE=$OUT/$name.json zembo $MODE "$@" >"$OUT/$name.raw" 2>"$OUT/$name.rawerr" </dev/null || status=$?
  sed -E 's#/tmp/zembo-[A-Za-z0-9]{6}#/tmp/zembo-XXXXXX#g' "$OUT/$name.raw" >"$OUT/$name.out"
  sed -E 's#/tmp/zembo-[A-Za-z0-9]{6}#/tmp/zembo-XXXXXX#g' "$OUT/$name.rawerr" >"$OUT/$name.err"
  echo "$status" >"$OUT/$name.status"
  python3 -c 'import json,sys; o=json.loads(open(sys.argv[1]).readline()); print(o["outcome"], o["status"], o["signal"], o["stderr"])' \
    "$OUT/$name.json" >"$OUT/$name.outcome"
  rm -f "$OUT/$name.json"
}

# The same run under both paths, compared; the default path's result is
# left in $OUT/default.*.
same_under_both() {
  MODE="" seen default "$@"
  MODE=--one-connection seen one "$@"
  local part
  for part in out err status outcome; do
    if ! cmp -s "$OUT/default.$part" "$OUT/one.$part"; then
      echo "zembo $*: $part differs:"
      diff "$OUT/default.$part" "$OUT/one.$part" | head -20
      return 1
    fi
  done
}

# Whether any /tmp/zembo-* directory holds a file named $1.
left_on_host() { ls -d /tmp/zembo-*/"$1" >/dev/null 2>&1; }

@test "the same runs look the same under both paths: forms, statuses, values, directories" {
  local pass
  pass=$(e2e_encode "$E2E_SUDO_PASS")
  mkdir "$SRC/sub" "$OUT/named dir's"
  echo log >"$SRC/sub/a.log"
  echo keep >"$SRC/sub/b.txt"
  printf 'exclude:\n  - "*.log"\n' >"$OUT/zembo.yml"
  : >"$SRC/$MARK.mark"
  cp -r "$SRC/." "$OUT/proj"
  cp "$OUT/zembo.yml" "$OUT/proj/zembo.yml"
  while IFS= read -r row; do
    [ -n "$row" ] || continue
    eval "set -- $row"
    same_under_both "$@" || return 1
  done <<ROWS
127.0.0.2 -- 'echo "on \$LC_ZEMBO_HOST"; exit 3'
127.0.0.2 -- true
127.0.0.2 -- 'echo out; echo err >&2; printf "no end" >&2; exit 0'
--dir '$SRC' 127.0.0.2 -- 'pwd; ls -A; cat file.txt'
'$SRC/job.sh' 127.0.0.2 'a b' c
127.0.0.2 '$SRC/job.sh' 'a b' c
--dir '$OUT/proj' 127.0.0.2 -- 'find . -type f | sort'
-e '*.txt' --dir '$SRC' 127.0.0.2 -- 'find . -type f | sort'
-E \$'X=two\nlines' -E "Q=it's \\\$HOME \\\`x\\\`" -E 'U=ünï €' -E E= -E \$'T=trailing\n\n' 127.0.0.2 -- 'printf "%s|" "\$LC_X" "\$LC_Q" "\$LC_U" "\$LC_E" "\$LC_T"'
-r '$OUT/named dir'"'"'s' --dir '$SRC' 127.0.0.2 -- 'pwd; ls -A'
-r /nonexistent-$MARK --dir '$SRC' 127.0.0.2 -- true
-b 'exit 4' --dir '$SRC' 127.0.0.2 -- true
-b 'echo before >&2' --dir '$SRC' 127.0.0.2 -- 'echo after'
--dir '$SRC/nonexistent' 127.0.0.2 -- true
-E SUDO_PASS=$pass --sudo $E2E_TEST_USER@127.0.0.2 -- 'id -u'
-E SUDO_PASS=$pass --sudo --dir '$SRC' $E2E_TEST_USER@127.0.0.2 -- 'id -un; cat file.txt'
--sudo --sudo-user $E2E_TEST_USER --dir '$SRC' 127.0.0.2 -- 'id -un; cat file.txt'
-p \$(cat '$E2E_DIR/oc-no-accept-env/port') -E X=1 127.0.0.32 -- 'touch $OUT/ran'
-p \$(cat '$E2E_DIR/oc-no-accept-env/port') --dir '$SRC' 127.0.0.32 -- 'touch $OUT/ran'
ROWS
  [ ! -e "$OUT/ran" ]
  grep -qxF "$NOT_ACCEPTED" "$OUT/default.err"
  # One known difference: a command ended by a signal ends the run with
  # 128 + its number, as a shell reports it, where the default path's ssh
  # gives 255; nothing is printed about it either way.
  MODE=--one-connection seen one --dir "$SRC" 127.0.0.2 -- 'kill -TERM $$'
  [ "$(cat "$OUT/one.status")" = 143 ] && [ "$(cat "$OUT/one.err")" = "zembo: exit status 143" ]
  # Nothing of the runs stayed on the host.
  run ! left_on_host "$MARK.mark"
}

@test "one ssh call, without a control master; --keep and --remote-dir keep the directory" {
  run zembo --one-connection --dir "$SRC" 127.0.0.2 -- pwd
  [ "$status" -eq 0 ]
  [[ "$output" == /tmp/zembo-?????? ]]
  [ ! -e "$output" ]
  [ "$(e2e_ssh_calls)" -eq 1 ]
  run ! grep -q Control "$E2E_DIR/ssh.log"
  grep -qF "[-o] [SendEnv=LC_*]" "$E2E_DIR/ssh.log"

  run zembo --one-connection --keep --dir "$SRC" 127.0.0.2 -- pwd
  [ "$status" -eq 0 ]
  [ -x "$output/.zembo-decode-env" ] && [ -e "$output/file.txt" ]
  rm -rf "$output"
  mkdir "$OUT/named"
  run zembo --one-connection -r "$OUT/named" --dir "$SRC" 127.0.0.2 -- pwd
  [ "$output" = "$OUT/named" ]
  [ -x "$OUT/named/.zembo-decode-env" ]
  # The command form places nothing on the host, --keep or not: its shell
  # decodes the values and runs the command, and makes no directory.
  e2e_clear_ssh_log
  run zembo --one-connection --keep 127.0.0.2 -- 'echo "$LC_ZEMBO_HOST"'
  [ "$status" -eq 0 ] && [ "$output" = 127.0.0.2 ]
  [ "$(e2e_ssh_calls)" -eq 1 ]
  run ! grep -q -e mktemp -e zembo-decode-env "$E2E_DIR/ssh.log"

  # The project file's key asks for it too.
  printf 'one-connection: true\n' >"$SRC/zembo.yml"
  e2e_clear_ssh_log
  run zembo --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 0 ]
  [ "$(e2e_ssh_calls)" -eq 1 ]
}

@test "the dry run shows the one call and contacts no host" {
  run zembo --one-connection --dry-run --dir "$SRC" 127.0.0.2 -- 'echo hi'
  [ "$status" -eq 0 ]
  [ "$(e2e_ssh_calls)" -eq 0 ]
  [[ "$output" == *"Would execute, in one connection"* ]]
  [[ "$output" == *" 127.0.0.2 cd \"\$d\" && \"\$d/.zembo-decode-env\" 'echo hi'" ]]
  run zembo --one-connection -n 127.0.0.2 -- 'echo hi'
  [ "$status" -eq 0 ]
  [ "$(e2e_ssh_calls)" -eq 0 ]
  [[ "$output" == *"Would execute, in one connection whose shell decodes the forwarded values:"* ]]
  [[ "$output" == *" 127.0.0.2 'echo hi'" ]]
}

@test "the command's standard input arrives byte for byte behind the archive" {
  head -c 3000000 /dev/urandom >"$OUT/in.bin"
  printf 'last line without end' >>"$OUT/in.bin"
  head -c 2000000 /dev/urandom >"$SRC/big.bin"
  local form
  for form in "" "--dir $SRC"; do
    # shellcheck disable=SC2086
    zembo --one-connection $form 127.0.0.2 -- cat <"$OUT/in.bin" >"$OUT/got.bin"
    cmp "$OUT/in.bin" "$OUT/got.bin"
    # shellcheck disable=SC2086
    printf '' | zembo --one-connection $form 127.0.0.2 -- 'cat; echo end' >"$OUT/empty"
    [ "$(cat "$OUT/empty")" = end ]
  done
  # The archive arrived whole next to it.
  run zembo --one-connection --dir "$SRC" 127.0.0.2 -- 'cmp big.bin - && echo same' <"$SRC/big.bin"
  [ "$output" = same ]
  # A command that never reads its input still ends the run.
  run timeout 20 zembo --one-connection 127.0.0.2 -- true < <(sleep 30)
  [ "$status" -eq 0 ]
}

# Runs zembo $MODE in the background with its outcome file; sets ZEMBO.
zembo_bg() {
  ZEMBO_OUTCOME_FILE=$OUT/outcome env --default-signal=HUP,INT,TERM zembo $MODE "$@" >"$OUT/out" 2>"$OUT/err" 3>&- &
  ZEMBO=$!
  echo "$ZEMBO" >"$OUT/zembo.pid"
}

# Waits (at most $1 s) for the background zembo; sets STATUS.
wait_zembo() {
  rel_wait_until "$1" rel_ended "$ZEMBO" || { echo "zembo still running"; return 1; }
  STATUS=0
  wait "$ZEMBO" || STATUS=$?
  echo "status $STATUS:"
  cat "$OUT/err"
}

outcome_word() { python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["outcome"])' "$OUT/outcome"; }

# A remote command that notes its work directory and its pids (a shell and a
# child), then never ends.
never_ending() {
  echo ": $MARK; pwd >$OUT/workdir; echo \$\$ >$OUT/remote.pid; sleep 600 & echo \$! >>$OUT/remote.pid; echo started >$OUT/started; wait"
}

remote_gone() {
  local pid
  for pid in $(cat "$OUT/remote.pid"); do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}

# Nothing of the run is left: no process carrying the marker, no work directory.
nothing_left() {
  remote_gone && [ ! -e "$(cat "$OUT/workdir")" ] && ! pgrep -f "$MARK" >/dev/null
}

@test "Ctrl-C and --timeout end the command on the host and leave nothing, under both paths" {
  local stop
  for MODE in "" --one-connection; do
    for stop in INT TERM timeout; do
      rm -f "$OUT/started" "$OUT/workdir" "$OUT/remote.pid"
      : >"$OUT/outcome"
      if [ "$stop" = timeout ]; then
        zembo_bg --timeout 3 --dir "$SRC" 127.0.0.2 -- "$(never_ending)"
      else
        zembo_bg --dir "$SRC" 127.0.0.2 -- "$(never_ending)"
        rel_wait_until 20 test -e "$OUT/started"
        kill -"$stop" "$ZEMBO"
      fi
      wait_zembo 30
      case $stop in
        INT) [ "$STATUS" -eq 130 ] && [ "$(outcome_word)" = interrupted ] ;;
        TERM) [ "$STATUS" -eq 143 ] && [ "$(outcome_word)" = interrupted ] ;;
        timeout) [ "$STATUS" -eq 124 ] && [ "$(outcome_word)" = timeout ] ;;
      esac
      rel_wait_until 10 nothing_left || { echo "left after $stop under '${MODE:-default}'"; false; }
    done
  done
  # Stopped while the host still receives the archive: the command never runs.
  MODE=--one-connection
  truncate -s 1G "$SRC/$MARK.bin"
  rm -f "$OUT/started"
  zembo_bg --dir "$SRC" 127.0.0.2 -- "touch $OUT/started"
  rel_wait_until 20 left_on_host "$MARK.bin"
  kill -INT "$ZEMBO"
  wait_zembo 30
  [ "$STATUS" -eq 130 ]
  rel_wait_until 10 eval '! left_on_host "$MARK.bin"'
  [ ! -e "$OUT/started" ]
}

# Kills the sshd processes that serve the connection of the remote process
# carrying $MARK, as a link that breaks would end them: its shell and command
# stay behind on the host, cut off.
cut_connection() {
  local listener start p cut
  listener=$(cat "$E2E_DIR/sshd.pid")
  for start in $(pgrep -f -- "$MARK"); do
    p=$start cut=()
    while [ -n "$p" ] && [ "$p" -gt 1 ] && [ "$p" != "$listener" ]; do
      case $(cat "/proc/$p/comm" 2>/dev/null) in sshd*) cut+=("$p") ;; esac
      p=$(awk '{print $4}' "/proc/$p/stat" 2>/dev/null)
    done
    # Only a process below the suite's sshd is on the host's side.
    [ "$p" = "$listener" ] && [ "${#cut[@]}" -gt 0 ] && { kill -KILL "${cut[@]}"; return 0; }
  done
  return 1
}

@test "a connection cut mid-transfer or mid-command leaves nothing on the host" {
  MODE=--one-connection
  # Mid-command: the remote shell and its command are ended by the cleanup call.
  zembo_bg --dir "$SRC" 127.0.0.2 -- "$(never_ending)"
  rel_wait_until 20 test -e "$OUT/started"
  cut_connection
  wait_zembo 40
  [ "$STATUS" -eq 255 ]
  [ "$(outcome_word)" = connection-lost ]
  rel_wait_until 10 nothing_left

  # Mid-transfer: the command never runs.
  truncate -s 1G "$SRC/$MARK.bin"
  rm -f "$OUT/started"
  : >"$OUT/outcome"
  zembo_bg --dir "$SRC" 127.0.0.2 -- "touch $OUT/started; : $MARK"
  rel_wait_until 20 left_on_host "$MARK.bin"
  cut_connection
  wait_zembo 40
  [ "$STATUS" -eq 255 ]
  [ "$(tail -n 1 "$OUT/err")" = "zembo: copy failed: exit status 255" ]
  rel_wait_until 10 eval '! left_on_host "$MARK.bin"'
  [ ! -e "$OUT/started" ]
  run ! pgrep -f "$MARK"
}
