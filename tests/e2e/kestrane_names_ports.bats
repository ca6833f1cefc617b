#!/usr/bin/env bats
# Two inventory hosts of one target that differ in their port (two forwarded
# ports of 127.0.0.1): each has its own outcome in the summary, the report,
# JUnit and --retry, and its own files of --output-dir, here, in the stages
# of a rollout and on a worker. The files of --output-dir are named for the
# inventory names, made safe. Through the real Ansible programs, parallel,
# zembo and sshd servers of their own.

load lib/common
load lib/kestrane

setup_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_start "$E2E_DIR" names-a 127.0.0.1 "AcceptEnv LC_*"
  e2e_sshd_extra_start "$E2E_DIR" names-b 127.0.0.1 "AcceptEnv LC_*"
}

teardown_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_stop "$E2E_DIR" names-a
  e2e_sshd_extra_stop "$E2E_DIR" names-b
}

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  PA=$(cat "$E2E_DIR/names-a/port") PB=$(cat "$E2E_DIR/names-b/port")
  cat >hosts.ini <<INI
[vms]
vma ansible_host=127.0.0.1 ansible_port=$PA ansible_user=$E2E_TEST_USER
vmb ansible_host=127.0.0.1 ansible_port=$PB ansible_user=$E2E_TEST_USER
vmc ansible_host=127.0.0.1 ansible_port=$PA ansible_user=$E2E_TEST_USER
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  # Each says the port it reached; the one at port B fails.
  JOB='p=${SSH_CONNECTION##* }; echo "out $p"; echo "err $p" >&2; [ "$p" != '"$PB"' ]'
}

@test "two hosts of one target at two ports: each its own summary row, report, JUnit case and files, here, in stages and on a worker" {
  local u=$E2E_TEST_USER extra
  echo : >workers
  # The options of the run: the plain run, one host a stage, a worker of this
  # machine (which takes no --output-dir).
  while IFS= read -r extra; do
    rm -rf out r.json j.xml
    # shellcheck disable=SC2086
    run --separate-stderr timeout 120 kestrane $extra --summary --report r.json --junit j.xml vms -- "$JOB"
    [ "$status" -eq 1 ] || { echo "$extra: $status $stderr"; false; }
    printf '%s\n' "${stderr_lines[@]}" | grep -qE "^vmb \($u@127\.0\.0\.1\) +command-failed +1 " ||
      { echo "$extra: $stderr"; false; }
    [[ $'\n'"$stderr" != *$'\n'"vma "* ]] || { echo "$extra: $stderr"; false; }
    printf '%s\n' "${stderr_lines[@]}" | grep -qx '1 of 2 hosts succeeded' || { echo "$extra: $stderr"; false; }
    python3 - "$u" <<'PY' || { echo "$extra"; false; }
import json, sys, xml.etree.ElementTree as ET
hosts = json.load(open("r.json"))["hosts"]
got = sorted((h["name"], h["target"], h["outcome"]) for h in hosts)
t = sys.argv[1] + "@127.0.0.1"
assert got == [("vma", t, "ok"), ("vmb", t, "command-failed")], got
cases = {c.get("name"): c for c in ET.parse("j.xml").iter("testcase")}
assert sorted(cases) == ["vma", "vmb"], sorted(cases)
assert cases["vma"].find("failure") is None and cases["vmb"].find("failure") is not None
PY
    [ -n "${extra##*--workers*}" ] || continue
    [ "$(cat out/vma.out)" = "out $PA" ] && [ "$(cat out/vma.err)" = "err $PA" ] || { echo "$extra"; ls out; false; }
    [ "$(cat out/vmb.out)" = "out $PB" ] && [ "$(head -1 out/vmb.err)" = "err $PB" ] || { echo "$extra"; head out/*; false; }
    [ "$(ls out | wc -l)" -eq 4 ]
  done <<'CASES'
--output-dir out
--batch 1 --output-dir out
--workers workers
CASES

  # --retry runs the one that failed, and not the other of its target.
  : >zembo.log
  run --separate-stderr timeout 120 kestrane --retry r.json vms -- true
  [ "$status" -eq 0 ] || { echo "$status: $stderr"; false; }
  [ "$(grep -c . zembo.log)" -eq 1 ] && grep -qF "[--port] [$PB]" zembo.log || { cat zembo.log; false; }
}

@test "-v names the dropped duplicate by its inventory name, its target beside" {
  run --separate-stderr timeout 120 kestrane -v vms -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(printf '%s\n' "${stderr_lines[@]}" | grep -F '[kestrane] Skipping')" = "[kestrane] Skipping duplicate: vmc ($E2E_TEST_USER@127.0.0.1)" ]
}

@test "--output-dir names each host's files for its inventory name, made safe, in the shared and the per-host form" {
  local port
  # The shared form, and the per-host form (a host with options of its own).
  for port in "" "ansible_port: $E2E_PORT, "; do
    cat >hosts.yml <<YAML
all:
  hosts:
    "odd/name": {ansible_host: 127.0.0.2}
    "sp ace": {${port}ansible_host: 127.0.0.3}
    ".dot": {ansible_host: 127.0.0.4}
    "café": {ansible_host: 127.0.0.5}
    "web.example-1": {ansible_host: 127.0.0.6}
YAML
    export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
    rm -rf out
    run --separate-stderr timeout 120 kestrane --output-dir out all -- 'echo "$LC_ZEMBO_HOST"'
    [ "$status" -eq 0 ] || { echo "$port: $stderr"; false; }
    [ "$(ls out | sort | tr '\n' ' ')" = "%2Edot.err %2Edot.out caf%C3%A9.err caf%C3%A9.out odd%2Fname.err odd%2Fname.out sp%20ace.err sp%20ace.out web.example-1.err web.example-1.out " ] ||
      { echo "$port"; ls out; false; }
    [ "$(cat out/odd%2Fname.out)" = 127.0.0.2 ] && [ "$(cat out/sp%20ace.out)" = 127.0.0.3 ] &&
      [ "$(cat out/%2Edot.out)" = 127.0.0.4 ] && [ "$(cat out/caf%C3%A9.out)" = 127.0.0.5 ] &&
      [ "$(cat out/web.example-1.out)" = 127.0.0.6 ]
  done
}
