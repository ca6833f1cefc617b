#!/usr/bin/env bats
# A fleet run that tells what happened: zembo's outcome lines, the summary
# table, the JSON report, --retry, --live, --jobs and --progress, against the
# suite's sshd, the real parallel and the real far-side tar.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  CLOSED_PORT=$(source "$BATS_TEST_DIRNAME/lib/sshd.bash" && e2e_free_port)
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  # Logs each vector, its start time and the outcome file it was given. The
  # transfer to 127.0.0.6 goes to a directory that does not exist, so the far
  # side's tar fails; every other run is left as it is.
  cat >bin/zembo <<WRAPPER
#!/bin/bash
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"$K_DIR/zembo.log"
date +%s.%N >>"$K_DIR/starts"
printenv ZEMBO_OUTCOME_FILE >>"$K_DIR/zembo.env"
[ "\${@: -2:1}" = 127.0.0.6 ] && set -- -r "/nonexistent-\$\$/work" "\$@"
exec "$E2E_BUILD/src/zembo/zembo" "\$@"
WRAPPER
  cat >hosts.yml <<YAML
all:
  hosts:
    good: {ansible_host: 127.0.0.2}
    three: {ansible_host: 127.0.0.3}
    killed: {ansible_host: localhost}
    refused: {ansible_host: 127.0.0.4, ansible_user: nosuchuser}
    closed: {ansible_host: 127.0.0.5, ansible_port: $CLOSED_PORT}
    xfer: {ansible_host: 127.0.0.6}
    "odd'name;\$(touch PWNED)": {}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  mkdir job
  cat >job/run.sh <<'SH'
case "$LC_ZEMBO_HOST" in
  127.0.0.3) echo "three: disk full" >&2; exit 3 ;;
  localhost) kill -9 $PPID; exit 0 ;;
esac
echo "fine on $LC_ZEMBO_HOST"
SH
}

hostile="odd'name;\$(touch PWNED)"

@test "zembo's outcome lines, the summary rows and the report's objects name where each run stopped" {
  run --separate-stderr kestrane --summary --report report.json all ./job/run.sh
  [ "$status" -eq 6 ] || { echo "$stderr"; false; }
  [ ! -e PWNED ]
  [[ "$output" == *"fine on 127.0.0.2"* ]]

  # One summary row per failed host, in inventory order, by its inventory
  # name with the target beside it, then the count.
  summary=$(printf '%s\n' "${stderr_lines[@]}" | grep -A20 -E '^three \(127\.0\.0\.3\) +command-failed')
  echo "$summary"
  [ "$(echo "$summary" | awk '{print $1, $2, $3, $4}' | head -5)" = "$(printf '%s\n' \
    'three (127.0.0.3) command-failed 3' 'killed (localhost) signal 255' \
    'refused (nosuchuser@127.0.0.4) auth 255' 'closed (127.0.0.5) unreachable 255' \
    'xfer (127.0.0.6) transfer-failed 2')" ]
  local row
  row=$(echo "$summary" | sed -n 6p)
  [[ "${row%%  *}" == "$hostile" && "$row" == *" unreachable "* ]] || { echo "$row"; false; }
  [[ "$(echo "$summary" | head -1)" == *"three: disk full" ]]
  [[ "$(echo "$summary" | sed -n 4p)" == *"Connection refused" ]]
  [[ "$(echo "$summary" | sed -n 5p)" == *"tar: "* ]]
  [ "$(echo "$summary" | tail -1)" = "1 of 7 hosts succeeded" ]
  # Columns are aligned: the outcome column starts at the same place in every row.
  [ "$(echo "$summary" | head -5 | awk '{print index($0, $3)}' | sort -u | wc -l)" -eq 1 ]

  python3 - "$hostile" <<'PY'
import json, sys
r = json.load(open("report.json"))
assert r["pattern"] == "all" and r["command"] == ["./job/run.sh"], r
assert r["counts"] == {"hosts": 7, "succeeded": 1, "failed": 6}, r["counts"]
want = [("127.0.0.2", "ok", 0, None), ("127.0.0.3", "command-failed", 3, None),
        ("localhost", "signal", 255, 9), ("nosuchuser@127.0.0.4", "auth", 255, None),
        ("127.0.0.5", "unreachable", 255, None), ("127.0.0.6", "transfer-failed", 2, None),
        (sys.argv[1], "unreachable", 255, None)]
got = [(h["target"], h["outcome"], h["status"], h["signal"]) for h in r["hosts"]]
assert got == want, got
for h in r["hosts"]:
    assert h["start"].endswith("Z") and 0 <= h["seconds"] < 60, h
assert r["hosts"][1]["stderr"] == "three: disk full", r["hosts"][1]
assert r["start"] <= r["end"]
PY
  ! ls report.json.tmp-* 2>/dev/null
  [ -z "$(ls "$TMPDIR")" ]
  [ "$(sort -u zembo.env | wc -l)" -eq 1 ]
}

@test "--retry runs exactly the hosts that did not succeed, and a bad report stops before anything runs" {
  run kestrane --report first.json all ./job/run.sh
  [ "$status" -eq 6 ]
  : >zembo.log
  run --separate-stderr kestrane -v --retry first.json --report second.json all ./job/run.sh
  [ "$status" -eq 6 ]
  [[ "$stderr" == *"[kestrane] Retry: skipping 1 host(s) that did not fail in first.json"* ]]
  [ "$(grep -c . zembo.log)" -eq 6 ]
  ! grep -qF '[127.0.0.2]' zembo.log
  python3 -c 'import json; r = json.load(open("second.json")); assert r["counts"]["hosts"] == 6, r'

  : >zembo.log
  for bad in missing.json not-json.json wrong-shape.json; do
    echo '{"hosts": 3}' >wrong-shape.json
    echo 'nope' >not-json.json
    run --separate-stderr kestrane --retry "$bad" all ./job/run.sh
    [ "$status" -eq 1 ]
    [[ "$stderr" == "Error: "*"$bad"* ]]
  done
  [ ! -s zembo.log ]
}

@test "--report - writes the report on standard output after the run" {
  run --separate-stderr kestrane --report - good three -- echo hi
  [ "$status" -eq 0 ]
  python3 -c 'import json,sys; t = sys.stdin.read(); r = json.loads(t[t.index("{\n"):]); assert [h["outcome"] for h in r["hosts"]] == ["ok", "ok"], r' <<<"$output"
}

@test "--live writes lines while a slow script still runs, tagged in both forms" {
  local extra
  printf '    perport: {ansible_host: 127.0.0.7, ansible_port: %s}\n' "$E2E_PORT" >>hosts.yml
  for extra in "" perport; do
    rm -f stamps
    kestrane --live good three $extra -- 'echo first; sleep 3; echo second' 2>err | while IFS= read -r line; do
      printf '%s %s\n' "$(date +%s.%N)" "$line" >>stamps
    done
    cat stamps
    grep -qP '^\S+ 127\.0\.0\.2\tfirst$' stamps
    grep -qP '^\S+ 127\.0\.0\.3\tsecond$' stamps
    ! grep -q '===' stamps
    # "first" of each host came at least two seconds before its "second".
    python3 - <<'PY'
import re
t = {}
for line in open("stamps"):
    stamp, rest = line.split(" ", 1)
    t[rest.strip()] = float(stamp)
for h in ("127.0.0.2", "127.0.0.3"):
    assert t[h + "\tsecond"] - t[h + "\tfirst"] > 2, t
PY
  done
}

@test "--jobs 20 starts 20 runs at once; a bad --jobs is a usage error" {
  local i
  {
    echo "all:"
    echo "  hosts:"
    for i in $(seq 2 13); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
    for i in $(seq 2 9); do echo "    r$i: {ansible_host: 127.0.0.$i, ansible_user: root}"; done
  } >hosts.yml
  # Each command checks in and waits (at most 60 s) until all 20 have: with
  # fewer than 20 at once the first ones give up and count fewer, however
  # slowly the machine starts them.
  rm -f starts
  mkdir in
  run kestrane --jobs 20 all -- "touch $K_DIR/in/\$\$; n=0; while [ \$n -lt 120 ] && [ \$(ls $K_DIR/in | wc -l) -lt 20 ]; do sleep 0.5; n=\$((n + 1)); done; ls $K_DIR/in | wc -l >>$K_DIR/seen"
  [ "$status" -eq 0 ]
  [ "$(grep -c . starts)" -eq 20 ]
  [ "$(grep -cx ' *20' seen)" -eq 20 ]

  for bad in 0 -1 x 1.5 ''; do
    run --separate-stderr kestrane --jobs "$bad" all -- true
    [ "$status" -eq 2 ]
    [[ "$stderr" == *"Error: --jobs needs a"* ]]
  done
}

@test "--progress draws a status line on a terminal and nothing elsewhere" {
  script -q -c "kestrane --progress good three -- sleep 1" typescript >/dev/null
  grep -aq $'\r\e\[K\[kestrane\] 2/2 done, 0 failed, 0 running, [0-9]*s' typescript
  run --separate-stderr kestrane --progress good three -- true
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
}

@test "without the new options the parallel vector, its input and the output are today's" {
  mkdir -p bin
  cat >bin/parallel <<WRAPPER
#!/bin/bash
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"$K_DIR/parallel.log"
tee -a "$K_DIR/parallel.in" | exec /usr/bin/parallel "\$@"
WRAPPER
  chmod 755 bin/parallel
  rm -f zembo.env
  run --separate-stderr kestrane good three -- echo hi
  [ "$status" -eq 0 ]
  [ "$(cat parallel.log)" = "[--will-cite] [--tag] [zembo] [{}] [--] [echo] [hi] [:::] [127.0.0.2] [127.0.0.3] " ]
  [ "$(printf '%s\n' "${lines[@]}" | sort)" = "$(printf '127.0.0.2\thi\n127.0.0.3\thi')" ]
  [ -z "$stderr" ]
  [ ! -s zembo.env ]

  : >parallel.log
  run --separate-stderr kestrane good closed -- echo hi
  [ "$(cat parallel.log)" = "[--will-cite] " ]
  [ "$(cat parallel.in)" = "{ echo '=== 127.0.0.2 ==='; zembo 127.0.0.2 -- echo hi; }"$'\n'"{ echo '=== 127.0.0.5 ==='; zembo --port $CLOSED_PORT 127.0.0.5 -- echo hi; }" ]
  [[ "$stderr" != *"hosts succeeded"* ]]
  [ -z "$(ls "$TMPDIR")" ]
}
