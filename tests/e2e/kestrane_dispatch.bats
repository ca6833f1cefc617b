#!/usr/bin/env bats
# Dispatch through the real GNU parallel: the shared-command and per-host
# forms end to end, the words that reach zembo, and parallel's exit status.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_ini_inventory
}

# Adds db2 with a port of its own, so that a run over "all" takes the per-host form.
add_host_with_port() {
  printf '[db]\ndb2 ansible_host=127.0.0.5 ansible_port=%s\n' "$E2E_PORT" >>hosts.ini
}

# Runs kestrane with the given arguments as a grandchild of init, with a
# parent that is not a shell and without SHELL; output in out, status in status.
run_detached() {
  rm -f status
  env -u SHELL setsid -f perl -e \
    'my $s = system(@ARGV); open(my $f, ">", "status.new"); print $f ($s >> 8); close $f;
     rename("status.new", "status")' kestrane "$@" >out 2>&1
  local i
  for i in $(seq 1 150); do
    [ -s status ] && return 0
    sleep 0.1
  done
  echo "detached kestrane did not end in 15 s" >&2
  return 1
}

@test "shared-command form: one template, every output line tagged with its target" {
  run --separate-stderr kestrane -v web -- echo hi
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"[kestrane] Command: parallel --will-cite --tag zembo {} -- echo hi ::: 127.0.0.2 127.0.0.3"* ]]
  [ "$(printf '%s\n' "${lines[@]}" | sort | tr '\t' ' ')" = "$(printf '127.0.0.2 hi\n127.0.0.3 hi')" ]
}

@test "per-host form: one line per target, each headed by its target" {
  add_host_with_port
  e2e_clear_ssh_log
  run --separate-stderr kestrane -v db -- echo hi
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"[kestrane] Commands:"$'\n'"[kestrane]   { echo '=== 127.0.0.4 ==='; zembo 127.0.0.4 -- echo hi; }"$'\n'"[kestrane]   { echo '=== 127.0.0.5 ==='; zembo --port $E2E_PORT 127.0.0.5 -- echo hi; }"* ]]
  [ "$(printf '%s\n' "${lines[@]}" | grep -A1 -x '=== 127.0.0.5 ===')" = "$(printf '=== 127.0.0.5 ===\nhi')" ]
  [ "$(printf '%s\n' "${lines[@]}" | grep -A1 -x '=== 127.0.0.4 ===')" = "$(printf '=== 127.0.0.4 ===\nhi')" ]
  e2e_ssh_log | grep -F "[-p] [$E2E_PORT]" | grep -qF "[127.0.0.5]"
}

@test "every word reaches zembo unchanged in both forms, from a non-shell parent" {
  kestrane_log_zembo
  run_detached web -E "MSG=it's a b" -- 'echo a;' '' echo '$HOME'
  [ "$(cat status)" -eq 0 ] || { cat out; false; }
  grep -qxF "[-E] [MSG=it's a b] [127.0.0.2] [--] [echo a;] [] [echo] [\$HOME] " zembo.log
  grep -qxF "$(printf '127.0.0.3\t/root')" out

  add_host_with_port
  : >zembo.log
  run_detached db -E "MSG=it's a b" -- 'echo a;' '' echo '$HOME'
  [ "$(cat status)" -eq 0 ] || { cat out; false; }
  grep -qxF "[-E] [MSG=it's a b] [--port] [$E2E_PORT] [127.0.0.5] [--] [echo a;] [] [echo] [\$HOME] " zembo.log
  grep -qxF "[-E] [MSG=it's a b] [127.0.0.4] [--] [echo a;] [] [echo] [\$HOME] " zembo.log
}

@test "parallel's exit status is kestrane's" {
  run --separate-stderr kestrane all -- exit 3
  [ "$status" -eq 3 ]  # parallel counts the failed jobs: three hosts
  # Only zembo's own messages, tagged by parallel; nothing from kestrane.
  [ "$(printf '%s\n' "${stderr_lines[@]}" | grep -cv $'\tzembo: exit status 3$')" -eq 0 ]

  PARALLEL='--halt now,fail=1' run --separate-stderr kestrane web1 -- exit 7
  [ "$status" -eq 7 ]

  kestrane web -- sleep 5 >out 2>&1 &
  local kpid=$! ppid="" i
  for i in $(seq 1 100); do
    ppid=$(pgrep -P "$kpid" -x parallel || true)
    [ -n "$ppid" ] && break
    sleep 0.1
  done
  [ -n "$ppid" ]
  kill -KILL "$ppid"
  local rc=0
  wait "$kpid" || rc=$?
  [ "$rc" -eq 255 ]
}

# Runs kestrane with the given arguments under the smallest exec limit the
# kernel grants (a 512 KiB stack gives 128 KiB) and an environment that leaves
# about 6 KiB of it for the command line; output in out, errors in err.
under_small_exec_limit() {
  (
    ulimit -s 512
    local used
    used=$(($(env | wc -c) + 8 * $(env | wc -l)))
    FILLER=$(head -c $((131072 - used - 6000)) /dev/zero | tr '\0' x)
    export FILLER
    "$@" >out 2>err
  )
}

@test "a shared-form fleet too large for one command line reaches parallel on its standard input" {
  # Targets of 200 bytes, as long DNS names are: 80 of them cannot go on the command line.
  {
    echo '[fleet]'
    local i label
    label=$(printf 'abcdefghij%.0s' 1 2 3 4 5 6)
    for i in $(seq -w 1 80); do echo "h$i ansible_host=n$i.$label.$label.$label.example.test"; done
    echo '[few]'
    for i in 01 02 03; do echo "h$i"; done
  } >big.ini
  export ANSIBLE_INVENTORY=$K_DIR/big.ini PARALLEL=--dry-run
  awk -F= '/ansible_host/ {print $2}' big.ini >targets

  # The fleet really is past the limit: the plain form fails there.
  # shellcheck disable=SC2046
  run ! under_small_exec_limit parallel --will-cite --dry-run echo ::: $(cat targets)
  grep -q 'Argument list too long' err

  under_small_exec_limit kestrane -v fleet -- uptime
  grep -qxF '[kestrane] Command: parallel --will-cite --tag zembo {} -- uptime :::: -' err
  [ "$(cut -f1 out | sort)" = "$(sort targets)" ]
  [ "$(cut -f2 out | sed 's/ n[0-9][0-9]\..* -- / TARGET -- /' | sort -u)" = "zembo TARGET -- uptime" ]

  # A small fleet keeps its targets on the command line, under the same limit.
  under_small_exec_limit kestrane -v few -- uptime
  grep -qxF "[kestrane] Command: parallel --will-cite --tag zembo {} -- uptime ::: $(head -3 targets | tr '\n' ' ' | sed 's/ $//')" err
  [ "$(wc -l <out)" -eq 3 ]
}
