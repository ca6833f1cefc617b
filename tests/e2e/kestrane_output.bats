#!/usr/bin/env bats
# Output that reads at many hosts: --output-dir, --gather and --junit against
# the suite's sshd and the real parallel.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  cat >hosts.yml <<'YAML'
all:
  hosts:
    web: {ansible_host: 127.0.0.2}
    db: {ansible_host: 127.0.0.3}
    "odd/name": {}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
}

# An inventory of 20 targets: 127.0.0.2 .. 127.0.0.13 and root@127.0.0.2 .. 9.
twenty_hosts() {
  local i
  {
    echo "all:"
    echo "  hosts:"
    for i in $(seq 2 13); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
    for i in $(seq 2 9); do echo "    r$i: {ansible_host: 127.0.0.$i, ansible_user: root}"; done
  } >hosts.yml
}

@test "--output-dir files are byte-exact for binary output, per stream, with safe names" {
  # Every byte value on standard output, and a different run of them on standard error.
  local job='python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) + sys.argv[1].encode()); sys.stderr.buffer.write(bytes(range(255, -1, -1)))" "$LC_ZEMBO_HOST"'
  python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)))' >want.base
  python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(255, -1, -1)))' >want.err
  mkdir -p out
  echo keep >out/other.out
  echo stale >out/127.0.0.2.out
  local status=0
  kestrane --output-dir out/runs --summary all -- "$job" >stdout.bin 2>stderr.bin || status=$?
  [ "$status" -ne 0 ]
  [ "$(stat -c %a out/runs)" = 700 ]
  for h in 127.0.0.2 127.0.0.3; do
    cmp out/runs/$h.out <(cat want.base; printf %s "$h")
    cmp out/runs/$h.err want.err
  done
  # The host whose name has a slash: zembo's own error in its .err file.
  [ ! -s "out/runs/odd%2Fname.out" ]
  grep -q . "out/runs/odd%2Fname.err"
  [ "$(ls out/runs | wc -l)" -eq 6 ]
  # The terminal output is still there, tagged by host.
  grep -aqx "=== 127.0.0.2 ===" stdout.bin
  grep -aqx "2 of 3 hosts succeeded" stderr.bin

  # Files of the hosts that run again are replaced, the others are left.
  run --separate-stderr kestrane --output-dir out web -- echo again
  [ "$status" -eq 0 ]
  [ "$(cat out/127.0.0.2.out)" = again ]
  [ ! -s out/127.0.0.2.err ]
  [ "$(cat out/other.out)" = keep ]
  [ -e out/runs/127.0.0.3.out ]
}

@test "--output-dir with --live writes the files while the run goes" {
  run --separate-stderr timeout 60 kestrane --live --output-dir out web db -- 'echo first; sleep 4; echo second'
  [ "$status" -eq 0 ]
  [ "$(cat out/127.0.0.2.out)" = "$(printf 'first\nsecond')" ]
  # A run in the background, its file read in the middle.
  timeout 60 kestrane --live --output-dir mid web -- 'echo first; sleep 4; echo second' >/dev/null &
  local pid=$! i
  for i in $(seq 1 30); do
    [ "$(cat mid/127.0.0.2.out 2>/dev/null)" = first ] && break
    sleep 0.2
  done
  [ "$(cat mid/127.0.0.2.out)" = first ]
  wait "$pid"
  [ "$(cat mid/127.0.0.2.out)" = "$(printf 'first\nsecond')" ]
}

@test "--output-dir that cannot be made stops before anything runs" {
  : >afile
  run --separate-stderr kestrane --output-dir afile all -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" == *'Error: cannot make output directory "afile": it is not a directory'* ]]
  [ ! -s zembo.log ]
}
