#!/usr/bin/env bats
# The hosts of a fleet run are named by their inventory names in the summary,
# the JSON report, JUnit and the headers of --gather, with the target beside
# them where it differs; --retry finds them by name; JUnit alone carries each
# host's output and leaves the screen as it is. Through the real Ansible
# programs, parallel, zembo and sshd.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
}

@test "summary, report and JUnit name each host as the inventory does, with its target beside; --retry runs it again" {
  cat >hosts.ini <<INI
[fleet]
web1 ansible_host=127.0.0.2 ansible_user=$E2E_TEST_USER
db1 ansible_host=127.0.0.3
127.0.0.4
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  # Only root passes: web1 fails.
  run --separate-stderr timeout 60 kestrane --summary --report r.json --junit j.xml all -- 'test "$(id -un)" = root'
  [ "$status" -eq 1 ] || { echo "$status: $stderr"; false; }
  printf '%s\n' "${stderr_lines[@]}" | grep -qE "^web1 \($E2E_TEST_USER@127\.0\.0\.2\) +command-failed +1 " || { echo "$stderr"; false; }
  printf '%s\n' "${stderr_lines[@]}" | grep -qx '2 of 3 hosts succeeded'
  python3 - "$E2E_TEST_USER" <<'PY'
import json, sys
hosts = json.load(open("r.json"))["hosts"]
got = sorted((h["name"], h["target"], h["outcome"] == "ok") for h in hosts)
want = sorted([("web1", sys.argv[1] + "@127.0.0.2", False), ("db1", "127.0.0.3", True),
               ("127.0.0.4", "127.0.0.4", True)])
assert got == want, got
PY
  python3 - "$E2E_TEST_USER" <<'PY'
import sys, xml.etree.ElementTree as ET
cases = {c.get("name"): c for c in ET.parse("j.xml").iter("testcase")}
assert sorted(cases) == ["127.0.0.4", "db1", "web1"], sorted(cases)
target = lambda c: [p.get("value") for p in c.iter("property") if p.get("name") == "target"]
assert target(cases["web1"]) == [sys.argv[1] + "@127.0.0.2"], target(cases["web1"])
assert target(cases["db1"]) == ["127.0.0.3"]
assert target(cases["127.0.0.4"]) == []
assert cases["web1"].find("failure") is not None and cases["db1"].find("failure") is None
PY
  : >zembo.log
  run --separate-stderr timeout 60 kestrane --retry r.json all -- id -un
  [ "$(grep -c . zembo.log)" -eq 1 ] && grep -qF "[$E2E_TEST_USER@127.0.0.2]" zembo.log
}

@test "--gather headers and JUnit cases with each host's output name the hosts as the inventory does; the suite's time is the run's wall time" {
  cat >hosts.ini <<'INI'
[fleet]
web1 ansible_host=127.0.0.2
db1 ansible_host=127.0.0.3
quiet ansible_host=127.0.0.4
127.0.0.5
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  # The four sleep at the same time: the sum of their times is twice the run's at least.
  local job='sleep 2; case $LC_ZEMBO_HOST in
    127.0.0.2) printf "web <out> & \001\n" ;;
    127.0.0.3) echo "db out"; printf "\377 disk full\n" >&2; exit 3 ;;
  esac'
  run --separate-stderr timeout 60 kestrane --gather --junit j.xml all -- "$job"
  [ "$status" -eq 1 ] || { echo "$status: $stderr"; false; }
  # The headers of --gather name the hosts the same way, the targets beside where they differ.
  [ "$output" = "$(printf '%s\n' '=== quiet,127.0.0.5 (127.0.0.4) (2) ===' '(no output)' \
    '=== web1 (127.0.0.2) (1) ===' "web <out> & $(printf '\001')" '=== db1 (127.0.0.3) (1) ===' 'db out')" ] ||
    { echo "$output"; false; }
  [[ "$stderr" == *"=== stderr: db1 (127.0.0.3) (1) ==="* ]] || { echo "$stderr"; false; }
  python3 - <<'PY'
import xml.etree.ElementTree as ET
suite = ET.parse("j.xml").getroot().find("testsuite")
cases = {c.get("name"): c for c in suite.iter("testcase")}
assert sorted(cases) == ["127.0.0.5", "db1", "quiet", "web1"], sorted(cases)
text = lambda c, tag: None if c.find(tag) is None else c.find(tag).text
assert text(cases["web1"], "system-out") == "web <out> & \ufffd\n", repr(text(cases["web1"], "system-out"))
assert text(cases["web1"], "system-err") is None
assert text(cases["db1"], "system-out") == "db out\n"
assert text(cases["db1"], "system-err").startswith("\ufffd disk full\n"), repr(text(cases["db1"], "system-err"))
assert text(cases["quiet"], "system-out") is None and text(cases["quiet"], "system-err") is None
times = [float(c.get("time")) for c in cases.values()]
wall = float(suite.get("time"))
assert min(times) >= 2 and max(times) <= wall < sum(times), (wall, times)
PY
}

@test "--junit alone carries each host's output in its case, and leaves the screen and the status as without it, in both forms and in stages" {
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  local job='echo "out $LC_ZEMBO_HOST"; echo "err $LC_ZEMBO_HOST" >&2; printf "last"; [ "$LC_ZEMBO_HOST" != 127.0.0.3 ]'
  local port extra
  # The shared form, and the per-host form (a host with options of its own);
  # one job at a time, so that the unended last lines meet the next host's
  # output at the same places.
  for port in "" "ansible_port=$E2E_PORT"; do
    printf '[fleet]\nweb1 ansible_host=127.0.0.2\ndb1 ansible_host=127.0.0.3 %s\n127.0.0.4\n' "$port" >hosts.ini
    export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
    for extra in "" "--batch 1"; do
      local plain=0 with=0
      # shellcheck disable=SC2086
      kestrane --jobs 1 $extra all -- "$job" >plain.out 2>plain.err || plain=$?
      rm -f j.xml
      # shellcheck disable=SC2086
      kestrane --jobs 1 $extra --junit j.xml all -- "$job" >with.out 2>with.err || with=$?
      [ "$plain" -eq 1 ] && [ "$with" -eq 1 ] || { echo "$port $extra: $plain $with"; false; }
      cmp plain.out with.out || { echo "$port $extra"; diff plain.out with.out; false; }
      cmp plain.err with.err || { echo "$port $extra"; diff plain.err with.err; false; }
      python3 - <<'PY' || { echo "$port $extra"; cat j.xml; false; }
import xml.etree.ElementTree as ET
cases = {c.get("name"): c for c in ET.parse("j.xml").iter("testcase")}
text = lambda c, tag: None if c.find(tag) is None else c.find(tag).text
for name, target in (("web1", "127.0.0.2"), ("db1", "127.0.0.3"), ("127.0.0.4", "127.0.0.4")):
    assert text(cases[name], "system-out") == "out %s\nlast" % target, (name, text(cases[name], "system-out"))
    assert text(cases[name], "system-err").startswith("err %s\n" % target), (name, text(cases[name], "system-err"))
assert cases["db1"].find("failure") is not None and cases["web1"].find("failure") is None
PY
      # The heads were kept in the run's private directory, which is gone.
      [ -z "$(ls "$TMPDIR")" ]
    done
  done
  # Without --junit the job lines are as they were.
  run --separate-stderr kestrane -v all -- true
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"[kestrane] Commands:"* && "$stderr" != *internal-stream-copy* ]] || { echo "$stderr"; false; }
}
