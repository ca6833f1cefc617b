#!/usr/bin/env bats
# Fleet runs under sudo of a login user that is not root, ended by Ctrl-C on
# a terminal and by SIGTERM: on every host the command, running as root, and
# what it started end with the run. Against the suite's sshd, real ssh, sudo
# and the real parallel.

load lib/common
load lib/kestrane
load lib/interrupt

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
  # Unique: what the hosts' commands start is found by it in ps.
  MARK=ksudostop-$$-$RANDOM
  # The job notes its far side, and starts a child that writes the time to
  # ticks/TARGET every second, with the marker in its arguments.
  mkdir -p job marks ticks
  chmod 777 marks ticks
  cat >job/run.sh <<JOB
echo "\$\$ \$PWD" >$K_DIR/marks/"\$LC_ZEMBO_HOST"
sh -c 'while :; do date +%s.%N >$K_DIR/ticks/"\$1"; sleep 1; done; : $MARK' tick "\$LC_ZEMBO_HOST" &
wait
JOB
  # Three hosts reached as the test user, with sudo and its password.
  {
    echo "all:"
    echo "  hosts:"
    local i
    for i in 2 3 4; do
      echo "    h$i: {ansible_host: 127.0.0.$i, ansible_user: $E2E_TEST_USER, ansible_become: true, ansible_become_pass: \"$E2E_SUDO_PASS\"}"
    done
  } >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
}

teardown() {
  kill_marked
  local pid
  for pid in $(pgrep -f -- "$MARK"); do kill -KILL "$pid" 2>/dev/null || true; done
}

# True when no host's child writes any more and nothing with the marker runs.
ticks_stopped() {
  [ "$(ls ticks | wc -l)" -ge 2 ] || { echo "only $(ls ticks) wrote"; return 1; }
  local before
  before=$(cat ticks/*)
  sleep 2.5
  [ "$(cat ticks/*)" = "$before" ] || { echo "a child still writes"; return 1; }
  ! pgrep -f -- "$MARK" >/dev/null || { ps -o pid,ppid,user,args -p "$(pgrep -d, -f -- "$MARK")"; return 1; }
}

# Waits (at most 30 s) until $1 hosts' children write.
wait_for_ticks() {
  local i
  for i in $(seq 1 150); do
    [ "$(ls ticks | wc -l)" -ge "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

@test "Ctrl-C on a fleet under sudo: every host's command, run as root, ends with what it started" {
  on_terminal --summary --jobs 2 all ./job/run.sh
  wait_for_marks 2
  wait_for_ticks 2
  ctrl_c && status=0 || status=$?
  [ "$status" -eq 130 ] || { cat typescript; false; }
  plain_typescript
  ! plain_typescript | grep -F "may still run"
  ticks_stopped
  nothing_left
}

@test "SIGTERM to a fleet under sudo: every host's command, run as root, ends with what it started" {
  # The signals start at their defaults even where this suite runs under nohup.
  env --default-signal=HUP,TERM kestrane --summary --jobs 2 all ./job/run.sh 2>err &
  pid=$!
  wait_for_marks 2
  wait_for_ticks 2
  kill -TERM "$pid"
  run timeout 60 tail --pid="$pid" -f /dev/null
  wait "$pid" && status=0 || status=$?
  cat err
  [ "$status" -eq 143 ]
  [ "$(grep -cE ' interrupted ' err)" -eq 2 ]
  ! grep -F "may still run" err
  ticks_stopped
  nothing_left
}
