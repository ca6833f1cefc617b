#!/usr/bin/env bats
# Fleet runs that always end and leave nothing behind: Ctrl-C on a terminal
# (here and on workers), a host that accepts and never speaks, and --live
# output whose last lines have no line end. Against the suite's sshd, real
# ssh and the real parallel.

load lib/common
load lib/kestrane
load lib/interrupt
load lib/reliability

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  # Logs each zembo's pid (its control directory is /tmp/.zembo-ctl-PID-*) and vector.
  mkdir bin
  cat >bin/zembo <<WRAPPER
#!/bin/bash
echo "\$\$ \${*: -2:1}" >>"$K_DIR/zembo.pids"
exec "$E2E_BUILD/src/zembo/zembo" "\$@"
WRAPPER
  chmod 755 bin/zembo
  export PATH="$K_DIR/bin:$PATH"
  write_marking_job
}

teardown() { kill_marked; }

# Six hosts on the sshd's addresses.
six_hosts() {
  echo "all:"
  echo "  hosts:"
  local i
  for i in $(seq 2 7); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
}

@test "Ctrl-C on a fleet: no new host starts, the runs end and clean up, the summary and report tell, status 130" {
  six_hosts >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  on_terminal --summary --report report.json --jobs 3 all ./job/run.sh
  wait_for_marks 3
  ctrl_c && status=0 || status=$?
  [ "$status" -eq 130 ] || { cat typescript; false; }
  plain_typescript

  # Three ran and were ended; the other three never started.
  [ "$(grep -c . zembo.pids)" -eq 3 ]
  [ "$(summary_rows | awk '{print $2}' | sort | uniq -c | awk '{print $2, $1}' | paste -sd' ')" = "interrupted 3 not-started 3" ]
  for target in $(cut -d' ' -f2 zembo.pids); do summary_rows | grep -qx "$target interrupted"; done
  plain_typescript | grep -qx '0 of 6 hosts succeeded'
  python3 - <<'PY'
import json
r = json.load(open("report.json"))
outcomes = sorted(h["outcome"] for h in r["hosts"])
assert outcomes == ["interrupted"] * 3 + ["not-started"] * 3, outcomes
assert r["counts"] == {"hosts": 6, "succeeded": 0, "failed": 6}, r["counts"]
PY
  nothing_left
}

@test "SIGTERM and SIGHUP to kestrane end the run the same way, with 143 and 129" {
  six_hosts >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  local sig want
  for sig in TERM HUP; do
    rm -f marks/* zembo.pids
    # The signals start at their defaults even where this suite runs under nohup.
    env --default-signal=HUP,TERM kestrane --summary --jobs 2 all ./job/run.sh 2>err &
    pid=$!
    wait_for_marks 2
    kill -"$sig" "$pid"
    run timeout 60 tail --pid="$pid" -f /dev/null
    wait "$pid" && status=0 || status=$?
    want=$([ "$sig" = TERM ] && echo 143 || echo 129)
    [ "$status" -eq "$want" ] || { cat err; false; }
    cat err
    [ "$(grep -cE ' interrupted ' err)" -eq 2 ]
    [ "$(grep -cE ' not-started ' err)" -eq 4 ]
    nothing_left
  done
}

# Each row: the first signal, the second, the time between them, the status.
@test "stop signals that come while a fleet of four stops are one stop: every run cleans up" {
  six_hosts | head -6 >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  local row first second gap want pid
  for row in "TERM TERM 0 143" "TERM TERM 0.02 143" "TERM TERM 0.2 143" "TERM INT 0.05 143"; do
    read -r first second gap want <<<"$row"
    rm -f marks/* zembo.pids
    env --default-signal=HUP,INT,TERM kestrane --summary --jobs 4 all ./job/run.sh 2>err &
    pid=$!
    wait_for_marks 4
    kill -"$first" "$pid"
    [ "$gap" = 0 ] || sleep "$gap"
    kill -"$second" "$pid" 2>/dev/null || true
    run timeout 60 tail --pid="$pid" -f /dev/null
    wait "$pid" && status=0 || status=$?
    echo "row: $row"
    cat err
    [ "$status" -eq "$want" ]
    [ "$(grep -cE ' interrupted ' err)" -eq 4 ]
    nothing_left
  done
}

@test "a second Ctrl-C a second after the first ends the fleet at once, with what it leaves" {
  six_hosts | head -6 >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  # A job deaf to SIGTERM: ending it on the host takes zembo its full bound,
  # so the second Ctrl-C comes while the runs clean up.
  sed -i "1i trap '' TERM" job/run.sh
  on_terminal --summary --jobs 4 all ./job/run.sh
  wait_for_marks 4
  printf '\003' >&7
  sleep 1.5
  SECONDS=0
  ctrl_c && status=0 || status=$?
  plain_typescript
  [ "$status" -eq 130 ]
  [ "$SECONDS" -lt 2 ]
  plain_typescript | grep -q 'kestrane: interrupted again; ending without cleanup$'
  # Each zembo heard it too and ended without its cleanups: the work
  # directories, which those would have removed once the deaf commands had
  # been ended, are still there when every zembo is gone.
  local pid mark dir
  for pid in $(cut -d' ' -f1 zembo.pids); do rel_wait_until 10 rel_ended "$pid"; done
  for mark in marks/*; do
    read -r pid dir <"$mark"
    kill -KILL "$pid" 2>/dev/null || true
    [ -d "$dir" ]
    rm -rf "$dir"
  done
}

@test "a host that accepts and never speaks: the fleet ends within the bound, the summary names that host" {
  local port
  port=$(python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.8", 0))
print(s.getsockname()[1])
PY
)
  # Accepts every connection and says nothing, for at most two minutes.
  timeout 120 python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.8", int(sys.argv[1])))
s.listen(16)
held = []
end = time.time() + 120
while time.time() < end:
    s.settimeout(1)
    try:
        held.append(s.accept()[0])
    except OSError:
        pass
' "$port" &
  listener=$!
  six_hosts | head -6 >hosts.yml
  echo "    mute: {ansible_host: 127.0.0.8, ansible_port: $port}" >>hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  SECONDS=0
  run --separate-stderr timeout 90 kestrane --summary all -- echo hi
  kill "$listener" 2>/dev/null || true
  echo "$stderr"
  [ "$status" -eq 1 ]
  [ "$SECONDS" -lt 60 ]
  [ "$(printf '%s\n' "${lines[@]}" | grep -cx hi)" -eq 4 ]
  printf '%s\n' "${stderr_lines[@]}" | grep -qE '^mute \(127\.0\.0\.8\) +unreachable +255 '
  [[ "$stderr" == *"4 of 5 hosts succeeded"* ]]
}

# 20 targets on the sshd's addresses, bare and as root, and one host of its own
# port when $1 is given (then every host gets a command line of its own).
twenty_hosts() {
  echo "all:"
  echo "  hosts:"
  local i
  for i in $(seq 2 11); do
    echo "    b$i: {ansible_host: 127.0.0.$i}"
    echo "    r$i: {ansible_host: 127.0.0.$i, ansible_user: root${1:+, ansible_port: $E2E_PORT}}"
  done
}

@test "--live: the last lines without a line end of 20 hosts each stay a line of their own, on both streams" {
  local form
  for form in "" port; do
    twenty_hosts $form >hosts.yml
    export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
    run --separate-stderr kestrane --live all -- \
      'printf "one\ntwo %s" "$LC_ZEMBO_HOST"; [ "$LC_ZEMBO_HOST" != 127.0.0.2 ] || exit 3; printf "err %s" "$LC_ZEMBO_HOST" >&2'
    # One host failed; the status is parallel's count of failed runs.
    [ "$status" -eq 1 ] || { echo "$output"; echo "$stderr"; false; }
    printf '%s\n' "${lines[@]}" >out
    printf '%s\n' "${stderr_lines[@]}" >err
    cat out err
    [ "$(grep -c . out)" -eq 40 ]
    [ "$(grep -cP '^[^\t]+\tone$' out)" -eq 20 ]
    [ "$(grep -cP '^[^\t]+\ttwo [^\t]+$' out)" -eq 20 ]
    [ "$(grep -c . err)" -eq 20 ]
    [ "$(grep -cP '^[^\t]+\terr [^\t]+$' err)" -eq 19 ]
    grep -qxP '127\.0\.0\.2\tzembo: exit status 3' err
  done
}
