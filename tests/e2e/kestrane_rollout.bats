#!/usr/bin/env bats
# Safe rollouts: --canary, --batch and --max-fail against the suite's sshd
# and the real parallel; the hosts never started are "not-started" in the
# summary and the report, and --retry runs them again.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  # Logs each run's target with the times it started and ended.
  cat >bin/zembo <<WRAPPER
#!/bin/bash
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"$K_DIR/zembo.log"
host=\${@: -2:1}
echo "start \$(date +%s.%N) \$host" >>"$K_DIR/times"
"$E2E_BUILD/src/zembo/zembo" "\$@"
status=\$?
echo "end \$(date +%s.%N) \$host" >>"$K_DIR/times"
exit \$status
WRAPPER
  {
    echo "all:"
    echo "  hosts:"
    for i in 2 3 4 5 6 7; do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
  } >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  mkdir job
  # The hosts named in job/failing fail; every run takes a second.
  cat >job/run.sh <<'SH'
sleep 1
if grep -qxF "$LC_ZEMBO_HOST" failing; then echo "failed on $LC_ZEMBO_HOST" >&2; exit 3; fi
echo "fine on $LC_ZEMBO_HOST"
SH
  : >job/failing
}

# The targets of the report with their outcomes, one "target outcome" a line.
report_outcomes() {
  python3 -c 'import json,sys; [print(h["target"], h["outcome"]) for h in json.load(open(sys.argv[1]))["hosts"]]' "$1"
}

started_hosts() { awk '$1 == "start" {print $3}' times; }

@test "a canary host that fails stops the rest; canaries that succeed run alone first" {
  echo 127.0.0.2 >job/failing
  run --separate-stderr kestrane --canary 1 --summary --report report.json all ./job/run.sh
  echo "$stderr"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"kestrane: stopping: 1 of 1 canary host failed, 5 hosts not started"* ]]
  [ "$(started_hosts)" = 127.0.0.2 ]
  [ "$(report_outcomes report.json)" = "$(printf '%s\n' '127.0.0.2 command-failed' \
    '127.0.0.3 not-started' '127.0.0.4 not-started' '127.0.0.5 not-started' \
    '127.0.0.6 not-started' '127.0.0.7 not-started')" ]
  [ "$(printf '%s\n' "${stderr_lines[@]}" | grep -c ' not-started')" -eq 5 ]

  # Two canaries that succeed end before any other host starts.
  : >job/failing
  rm -f times
  run --separate-stderr kestrane --canary 2 all ./job/run.sh
  [ "$status" -eq 0 ]
  [ "$(started_hosts | head -2 | sort | tr '\n' ' ')" = "127.0.0.2 127.0.0.3 " ]
  [ "$(started_hosts | wc -l)" -eq 6 ]
  python3 - <<'PY'
rows = [l.split() for l in open("times")]
canary = {"127.0.0.2", "127.0.0.3"}
ended = max(float(t) for k, t, h in rows if k == "end" and h in canary)
others = min(float(t) for k, t, h in rows if k == "start" and h not in canary)
assert ended < others, (ended, others)
PY
}

@test "batches of 2 on 6 hosts run in order and never more than 2 at once" {
  local batch
  for batch in 2 34%; do
    rm -f times
    run --separate-stderr kestrane --batch "$batch" --jobs 8 all ./job/run.sh
    [ "$status" -eq 0 ] || { echo "$stderr"; false; }
    python3 - <<'PY'
rows = [l.split() for l in open("times")]
start = {h: float(t) for k, t, h in rows if k == "start"}
end = {h: float(t) for k, t, h in rows if k == "end"}
batches = [["127.0.0.2", "127.0.0.3"], ["127.0.0.4", "127.0.0.5"], ["127.0.0.6", "127.0.0.7"]]
assert sorted(start) == sorted(sum(batches, [])), start
for before, after in zip(batches, batches[1:]):
    assert max(end[h] for h in before) < min(start[h] for h in after), (before, after)
# At no start were more than two runs going.
for h in start:
    going = [o for o in start if start[o] <= start[h] < end[o]]
    assert len(going) <= 2, (h, going)
PY
  done
}

@test "--max-fail starts no new host once more than N failed, alone and with batches" {
  printf '%s\n' 127.0.0.3 127.0.0.5 127.0.0.6 >job/failing
  local limit
  for limit in 1 20%; do
    rm -f times
    run --separate-stderr kestrane --max-fail "$limit" --jobs 1 --report report.json all ./job/run.sh
    echo "$stderr"
    [ "$status" -ne 0 ]
    [[ "$stderr" == *"kestrane: stopping: 2 of 6 hosts failed, more than --max-fail $limit"* ]]
    # Nothing started after the second failure (127.0.0.5).
    [ "$(started_hosts | tr '\n' ' ')" = "127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 " ]
    [ "$(report_outcomes report.json | tail -2)" = "$(printf '%s\n' '127.0.0.6 not-started' '127.0.0.7 not-started')" ]
  done

  # Between batches: batch 2 brings the count to 2 and batch 3 never starts.
  rm -f times
  run --separate-stderr kestrane --batch 2 --max-fail 1 --summary all ./job/run.sh
  [ "$status" -ne 0 ]
  [[ "$stderr" == *"kestrane: stopping in batch 2 of 3: 2 of 6 hosts failed, more than --max-fail 1"* ]]
  [ "$(started_hosts | sort | tr '\n' ' ')" = "127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 " ]

  # Under the limit nothing stops and nothing says so.
  run --separate-stderr kestrane --max-fail 3 --batch 3 all ./job/run.sh
  [ "$status" -eq 3 ]
  [[ "$stderr" != *"stopping"* ]]
}

@test "--retry after a stopped run runs the failed and the not-started hosts" {
  printf '%s\n' 127.0.0.3 127.0.0.5 >job/failing
  run kestrane --max-fail 1 --jobs 1 --report first.json all ./job/run.sh
  [ "$status" -ne 0 ]
  : >job/failing
  rm -f times
  run --separate-stderr kestrane --retry first.json --report second.json all ./job/run.sh
  [ "$status" -eq 0 ]
  [ "$(started_hosts | sort | tr '\n' ' ')" = "127.0.0.3 127.0.0.5 127.0.0.6 127.0.0.7 " ]
  [ "$(report_outcomes second.json | awk '{print $2}' | sort -u)" = ok ]
}

@test "bad values of --canary, --batch and --max-fail are usage errors" {
  local args
  for args in "--canary 0" "--canary x" "--batch 0" "--batch 0%" "--batch 101%" \
    "--batch 2.5" "--max-fail -1" "--max-fail 5%%" "--max-fail %"; do
    # shellcheck disable=SC2086
    run --separate-stderr kestrane $args all -- true
    [ "$status" -eq 2 ] || { echo "$args: $status"; false; }
    [[ "$stderr" == *"Error: ${args%% *} needs a"* ]]
  done
  [ ! -s zembo.log ]
}
