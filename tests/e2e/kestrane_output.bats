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
  echo stale >out/web.out
  local status=0
  kestrane --output-dir out/runs --summary all -- "$job" >stdout.bin 2>stderr.bin || status=$?
  [ "$status" -ne 0 ]
  [ "$(stat -c %a out/runs)" = 700 ]
  # Named for the inventory names, each with its own host's bytes.
  for h in web:127.0.0.2 db:127.0.0.3; do
    cmp "out/runs/${h%%:*}.out" <(cat want.base; printf %s "${h#*:}")
    cmp "out/runs/${h%%:*}.err" want.err
  done
  # The host whose name has a slash: zembo's own error in its .err file.
  [ ! -s "out/runs/odd%2Fname.out" ]
  grep -q . "out/runs/odd%2Fname.err"
  [ "$(ls out/runs | wc -l)" -eq 6 ]
  # The terminal output is still there, each line tagged with its host as
  # without the files.
  grep -aq "^127.0.0.2	" stdout.bin
  ! grep -aq "===" stdout.bin
  grep -aqx "2 of 3 hosts succeeded" stderr.bin

  # Files of the hosts that run again are replaced, the others are left.
  run --separate-stderr kestrane --output-dir out web -- echo again
  [ "$status" -eq 0 ]
  [ "$(cat out/web.out)" = again ]
  [ ! -s out/web.err ]
  [ "$(cat out/other.out)" = keep ]
  [ -e out/runs/db.out ]
}

@test "--output-dir with --live writes the files while the run goes" {
  run --separate-stderr timeout 60 kestrane --live --output-dir out web db -- 'echo first; sleep 4; echo second'
  [ "$status" -eq 0 ]
  [ "$(cat out/web.out)" = "$(printf 'first\nsecond')" ]
  # A run in the background, its file read in the middle.
  timeout 60 kestrane --live --output-dir mid web -- 'echo first; sleep 4; echo second' >/dev/null &
  local pid=$! i
  for i in $(seq 1 30); do
    [ "$(cat mid/web.out 2>/dev/null)" = first ] && break
    sleep 0.2
  done
  [ "$(cat mid/web.out)" = first ]
  wait "$pid"
  [ "$(cat mid/web.out)" = "$(printf 'first\nsecond')" ]
}

@test "--output-dir leaves the screen as it is without it, in the shared and the per-host form" {
  local job='echo "out $LC_ZEMBO_HOST"; echo "err $LC_ZEMBO_HOST" >&2; printf "last"'
  local extra inventory
  # The options of the run | the inventory. One job at a time, so that the
  # unended last lines meet the next host's output at the same places.
  while IFS='|' read -r extra inventory; do
    printf '%s\n' "$inventory" | tr ';' '\n' >hosts.yml
    local status=0 with=0
    kestrane --jobs 1 $extra all -- "$job" >plain.out 2>plain.err || status=$?
    rm -rf out
    kestrane --jobs 1 $extra --output-dir out all -- "$job" >with.out 2>with.err || with=$?
    [ "$status" -eq "$with" ]
    cmp plain.out with.out || { diff plain.out with.out; false; }
    cmp plain.err with.err || { diff plain.err with.err; false; }
    [ "$(cat out/web.out)" = "$(printf 'out 127.0.0.2\nlast')" ]
    [ "$(cat out/web.err)" = "err 127.0.0.2" ]
  done <<'CASES'
|all:;  hosts:;    web: {ansible_host: 127.0.0.2};    db: {ansible_host: 127.0.0.3};    "odd/name": {}
--live|all:;  hosts:;    web: {ansible_host: 127.0.0.2};    db: {ansible_host: 127.0.0.3}
|all:;  hosts:;    web: {ansible_host: 127.0.0.2};    db: {ansible_host: 127.0.0.3, ansible_port: 22}
CASES
  # The shared form's lines are tagged with their target, as parallel tags them.
  grep -qx "127.0.0.2	out 127.0.0.2" <(kestrane --output-dir out web -- "$job")
}

@test "--output-dir that cannot be made stops before anything runs" {
  : >afile
  run --separate-stderr kestrane --output-dir afile all -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" == *'Error: cannot make output directory "afile": it is not a directory'* ]]
  [ ! -s zembo.log ]
}

@test "--gather prints each distinct output once under its folded hosts, named as the inventory names them with the targets beside, the largest group first" {
  twenty_hosts
  local job='case "$LC_ZEMBO_HOST" in 127.0.0.1[123]) echo "version 2"; echo "old config" >&2 ;; *) echo "version 1" ;; esac'
  run --separate-stderr kestrane --gather --jobs 20 all -- "$job"
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$output" = "$(printf '%s\n' '=== h[2-10],r[2-9] (127.0.0.[2-10],root@127.0.0.[2-9]) (17) ===' 'version 1' \
    '=== h[11-13] (127.0.0.[11-13]) (3) ===' 'version 2')" ]
  # (A loaded machine may add lines of ssh's own to some host's stderr.)
  [[ "$stderr" == *"$(printf '%s\n' '=== stderr: h[11-13] (127.0.0.[11-13]) (3) ===' 'old config')"* ]] ||
    { echo "$stderr"; false; }

  # A host that printed nothing; --gather beside --summary, --report and --output-dir.
  run --separate-stderr kestrane --gather --summary --report r.json --output-dir out h2 h3 -- \
    'test "$LC_ZEMBO_HOST" = 127.0.0.2 && printf "no line end"; exit 0'
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$output" = "$(printf '%s\n' '=== h2 (127.0.0.2) (1) ===' 'no line end' '=== h3 (127.0.0.3) (1) ===' '(no output)')" ]
  [ "$stderr" = "2 of 2 hosts succeeded" ]
  [ "$(cat out/h2.out)" = "no line end" ]
  [ -z "$(ls "$TMPDIR")" ]

  run --separate-stderr kestrane --gather --live all -- true
  [ "$status" -eq 2 ]
  [[ "$stderr" == *"Error: --gather and --live exclude each other" ]]
}

@test "--gather cuts a host's output past 1 MiB and stays within a fixed memory bound at 10 MiB a host" {
  twenty_hosts
  # Eight hosts print 10 MiB each, the same; the others a line.
  local job='case "$LC_ZEMBO_HOST" in 127.0.0.[2-9]) head -c 10485760 /dev/zero | tr "\0" x ;; *) echo small ;; esac'
  /usr/bin/time -f '%M' -o peak.kb kestrane --gather --jobs 20 all -- "$job" >gathered 2>err
  cat err
  # The eight under one header: 1 MiB of their output, the line end it lacked and the note.
  [ "$(head -1 gathered)" = "=== h[10-13],r[2-9] (127.0.0.[10-13],root@127.0.0.[2-9]) (12) ===" ]
  [ "$(grep -ac '^=== ' gathered)" -eq 2 ]
  grep -aqx '=== h\[2-9\] (127.0.0.\[2-9\]) (8) ===' gathered
  [ "$(tail -1 gathered)" = "(cut: more than 1 MiB; the first 1 MiB is shown)" ]
  [ "$(tail -2 gathered | head -1 | wc -c)" -eq $((1048576 + 1)) ]
  # 80 MiB went through the run. The peak is that of the largest process of
  # the run (Ansible's inventory program, some 45 MiB here); holding the
  # outputs in memory would take kestrane past 80 MiB.
  echo "peak $(cat peak.kb) kB"
  [ "$(cat peak.kb)" -lt 65536 ]
}

@test "--junit is valid XML whatever bytes the hosts wrote, one test case per host" {
  cat >hosts.yml <<'YAML'
all:
  hosts:
    web: {ansible_host: 127.0.0.2}
    db: {ansible_host: 127.0.0.3}
    "odd<&>\"'name": {}
YAML
  local job='if [ "$LC_ZEMBO_HOST" = 127.0.0.3 ]; then printf "\377\376 bad <tag> & \"q\" \001\033[31m ]]> \303\050 \355\240\200 end\n" >&2; exit 4; fi; echo fine'
  run --separate-stderr kestrane --junit report.xml all -- "$job"
  [ "$status" -ne 0 ]
  ! ls report.xml.tmp-* 2>/dev/null
  python3 - <<'PY'
import xml.etree.ElementTree as ET
suite = ET.parse("report.xml").getroot().find("testsuite")
assert (suite.get("tests"), suite.get("failures")) == ("3", "2"), suite.attrib
cases = suite.findall("testcase")
assert [c.get("name") for c in cases] == ["web", "db", "odd<&>\"'name"], cases
targets = [[p.get("value") for p in c.iter("property") if p.get("name") == "target"] for c in cases]
assert targets == [["127.0.0.2"], ["127.0.0.3"], []], targets
assert {c.get("classname") for c in cases} == {"all"}
for c in cases:
    assert float(c.get("time")) >= 0
assert cases[0].find("failure") is None
f = cases[1].find("failure")
assert f.get("type") == "command-failed" and f.get("message") == "command-failed, status 4", f.attrib
assert "bad <tag> & \"q\"" in f.text and "]]>" in f.text and f.text.endswith(" end"), repr(f.text)
assert "\x01" not in f.text and "\x1b" not in f.text and "\ufffd" in f.text, repr(f.text)
assert cases[2].find("failure").get("type") == "unreachable"
PY

  # Beside a stopped rollout: the hosts never started are failures of their own class.
  run --separate-stderr kestrane --canary 1 --junit canary.xml db web -- "$job"
  [ "$status" -ne 0 ]
  python3 -c '
import xml.etree.ElementTree as ET
cases = ET.parse("canary.xml").getroot().iter("testcase")
assert [c.find("failure").get("type") for c in cases] == ["command-failed", "not-started"]'
}
