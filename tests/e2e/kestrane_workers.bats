#!/usr/bin/env bats
# kestrane --workers: the hosts run from two worker accounts on the suite's
# sshd (and this machine with ":"), through parallel's own distribution. Each
# worker has only a copy of the built zembo on its search path and an ssh set-up
# of its own; the script's directory reaches it through parallel.

load lib/common
load lib/kestrane
load lib/interrupt

setup_file() {
  W_DIR=$(mktemp -d /tmp/kestrane-workers.XXXXXX)
  chmod 755 "$W_DIR"
  mkdir "$W_DIR/bin" "$W_DIR/log"
  chmod 1777 "$W_DIR/log"
  cp "$E2E_BUILD/src/zembo/zembo" "$W_DIR/zembo.real"
  # Logs who ran which vector, then runs the copied zembo.
  cat >"$W_DIR/bin/zembo" <<WRAPPER
#!/bin/sh
{ id -un; for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } | paste -sd' ' >>"$W_DIR/log/\$(id -un)"
exec "$W_DIR/zembo.real" "\$@"
WRAPPER
  # The accounts' login shell puts the worker's zembo first on the search path.
  cat >"$W_DIR/shell" <<SHELL
#!/bin/sh
PATH="$W_DIR/bin:\$PATH"; export PATH
exec /bin/sh "\$@"
SHELL
  chmod 755 "$W_DIR/bin/zembo" "$W_DIR/shell" "$W_DIR/zembo.real"
  W_USERS="kw1$RANDOM kw2$RANDOM"
  local user
  for user in $W_USERS; do
    useradd -m -s "$W_DIR/shell" "$user"
    usermod -p '*' "$user"
    mkdir -m 700 "/home/$user/.ssh"
    cp "$E2E_DIR/client_key" "/home/$user/.ssh/id"
    cp "$E2E_DIR/known_hosts" "/home/$user/.ssh/known_hosts"
    printf 'Host *\n  Port %s\n  User root\n  IdentityFile ~/.ssh/id\n  IdentitiesOnly yes\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n' \
      "$E2E_PORT" >"/home/$user/.ssh/config"
    chmod 600 "/home/$user/.ssh/"*
    chown -R "$user:" "/home/$user/.ssh"
  done
  export W_DIR W_USERS
}

teardown_file() {
  local user
  for user in $W_USERS; do
    pkill -u "$user" 2>/dev/null || true
    userdel -r "$user" 2>/dev/null || true
  done
  rm -rf "$W_DIR"
}

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  rm -f "$W_DIR"/log/*
  set -- $W_USERS
  W1=$1 W2=$2
  mkdir job
  printf 'echo "ran $LC_ZEMBO_HOST as $(id -un) with $(cat data.txt)"\n' >job/run.sh
  echo payload >job/data.txt
}

teardown() { kill_marked; }

# 30 targets on the sshd's 12 addresses: bare, as root and as zembotest.
thirty_hosts() {
  local i
  echo "all:"
  echo "  hosts:"
  for i in $(seq 0 29); do
    case $((i / 12)) in
      0) echo "    h$i: {ansible_host: 127.0.0.$((2 + i % 12))}" ;;
      1) echo "    h$i: {ansible_host: 127.0.0.$((2 + i % 12)), ansible_user: root}" ;;
      *) echo "    h$i: {ansible_host: 127.0.0.$((2 + i % 12)), ansible_user: $E2E_TEST_USER}" ;;
    esac
  done
}

# The hosts each worker's zembo ran, one line each: "ACCOUNT TARGET".
worker_runs() { cat "$W_DIR"/log/* 2>/dev/null | awk '{gsub(/[][]/, ""); print $1, $(NF-1)}'; }

@test "a 30-host fleet on two workers: every host runs once, on both workers, and the reports are whole" {
  thirty_hosts >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  printf '%s@127.0.0.2\n%s@127.0.0.3\n' "$W1" "$W2" >workers
  run --separate-stderr kestrane --workers workers --jobs 5 --summary --report report.json all ./job/run.sh
  [ "$status" -eq 0 ] || { echo "$output"; echo "$stderr"; false; }

  # Every target ran exactly once, each on the copy of the directory.
  targets=$(thirty_hosts | sed -n 's/.*ansible_host: \([0-9.]*\)\(, ansible_user: \(.*\)\)\?}/\3@\1/p' | sed 's/^@//' | sort)
  [ "$(echo "$targets" | sort -u | wc -l)" -eq 30 ]
  [ "$(printf '%s\n' "${lines[@]}" | cut -f1 | sort)" = "$targets" ]
  [ "$(printf '%s\n' "${lines[@]}" | grep -c 'with payload$')" -eq 30 ]
  [ "$(worker_runs | awk '{print $2}' | sort)" = "$targets" ]
  # Both workers took jobs, and none ran here.
  [ "$(worker_runs | awk '{print $1}' | sort -u | paste -sd' ')" = "$(printf '%s\n' $W_USERS | sort | paste -sd' ')" ]
  [ ! -s zembo.log ]

  [[ "$stderr" == *"30 of 30 hosts succeeded"* ]]
  python3 - "$targets" <<'PY'
import json, sys
r = json.load(open("report.json"))
assert r["counts"] == {"hosts": 30, "succeeded": 30, "failed": 0}, r["counts"]
assert sorted(h["target"] for h in r["hosts"]) == sorted(sys.argv[1].split()), r["hosts"]
for h in r["hosts"]:
    assert h["outcome"] == "ok" and h["status"] == 0 and h["start"].endswith("Z"), h
PY
  # Nothing is left behind, here or on the workers.
  [ -z "$(ls -A "$TMPDIR")" ]
  for user in $W_USERS; do
    [ -z "$(ls -d /home/$user/kestrane-* 2>/dev/null)" ]
  done
}

@test "batches and a failure limit on workers: every stage's outcomes reach the report" {
  thirty_hosts | head -8 >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  printf '%s@127.0.0.2\n:\n' "$W1" >workers
  run --separate-stderr kestrane --workers workers --batch 2 --max-fail 1 --report report.json all ./job/run.sh
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  python3 -c 'import json; r = json.load(open("report.json")); assert [h["outcome"] for h in r["hosts"]] == ["ok"] * 6, r["hosts"]'

  # A host that fails stops the next batches, here and on the worker alike.
  echo 'test "$LC_ZEMBO_HOST" != 127.0.0.4' >>job/run.sh
  run --separate-stderr kestrane --workers workers --batch 2 --max-fail 0 --report report.json all ./job/run.sh
  [ "$status" -ne 0 ]
  [[ "$stderr" == *"kestrane: stopping in batch 2 of 3: 1 of 6 hosts failed, more than --max-fail 0"* ]]
  python3 -c 'import json; r = json.load(open("report.json")); assert [h["outcome"] for h in r["hosts"]] == ["ok", "ok", "command-failed", "ok", "not-started", "not-started"], r["hosts"]'
  [ -z "$(ls -A "$TMPDIR")" ]
}

@test "with \":\" this machine takes part; a become password is never on a command line" {
  cat >hosts.yml <<YAML
all:
  hosts:
$(for i in $(seq 2 9); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done)
    sudo1: {ansible_host: 127.0.0.10, ansible_user: $E2E_TEST_USER, ansible_become: true, ansible_become_pass: "$E2E_SUDO_PASS"}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  printf '%s@127.0.0.2\n:\n' "$W1" >workers
  cat >job/run.sh <<'SH'
sleep 2
echo "ran $LC_ZEMBO_HOST as $(id -un)"
SH
  kestrane --workers workers --report report.json all ./job/run.sh >out 2>err &
  pid=$!
  # Every process's command line, sampled while the run goes (at most 60 s).
  local i
  for i in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || break
    cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\0' ' ' >>cmdlines
    echo >>cmdlines
    sleep 0.1
  done
  wait "$pid" || { cat out err; false; }

  [ "$(grep -c '^=== ' out)" -eq 9 ]
  grep -qx "ran $E2E_TEST_USER@127.0.0.10 as root" out
  [ "$(grep -c '^ran ' out)" -eq 9 ]
  # The worker and this machine both ran some, each host once.
  [ -s zembo.log ] && [ -n "$(worker_runs)" ]
  [ $(($(grep -c . zembo.log) + $(worker_runs | grep -c .))) -eq 9 ]
  python3 -c 'import json; r = json.load(open("report.json")); assert r["counts"]["succeeded"] == 9, r'

  # Neither the password nor its hex or base64 form was ever in a command line.
  grep -q "parallel" cmdlines
  hex=$(printf '%s' "$E2E_SUDO_PASS" | od -An -tx1 | tr -d ' \n')
  b64=$(printf '%s' "$E2E_SUDO_PASS" | base64 | tr -d '=')
  ! grep -qF -e "$E2E_SUDO_PASS" -e "$hex" -e "${b64:0:12}" cmdlines
  [ -z "$(ls -A "$TMPDIR")" ]
}

@test "a command on workers, live and with --progress: values zembo reads from its environment reach the hosts" {
  cat >hosts.yml <<YAML
all:
  hosts:
    a: {ansible_host: 127.0.0.2}
    b: {ansible_host: 127.0.0.3, ansible_port: $E2E_PORT}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  printf '%s@127.0.0.2\n' "$W1" >workers
  ZEMBO_VAL_GREETING="hi  it's \$x" run --separate-stderr kestrane --workers workers --live all -- 'printf "%s|" "$LC_GREETING"; echo'
  [ "$status" -eq 0 ] || { echo "$output"; echo "$stderr"; false; }
  [ "$(printf '%s\n' "${lines[@]}" | sort)" = "$(printf '127.0.0.2\thi  it'"'"'s $x|\n127.0.0.3\thi  it'"'"'s $x|')" ]
  [ "$(worker_runs | grep -c .)" -eq 2 ]
  [ ! -s zembo.log ]

  # The status line counts the outcomes that came back.
  script -q -c "kestrane --workers workers --progress all -- sleep 1" typescript >/dev/null
  grep -aq $'\r\e\[K\[kestrane\] 2/2 done, 0 failed, 0 running, [0-9]*s' typescript
}

@test "a workers file of \":\" alone runs here, with nothing to send; an unreadable one stops the run first" {
  kestrane_ini_inventory
  printf '# only here\n:\n' >workers
  run --separate-stderr kestrane --workers workers --summary web -- echo hi
  [ "$status" -eq 0 ]
  [ "$stderr" = "2 of 2 hosts succeeded" ]
  [ "$(printf '%s\n' "${lines[@]}" | sort)" = "$(printf '127.0.0.2\thi\n127.0.0.3\thi')" ]
  [ "$(grep -c . zembo.log)" -eq 2 ]
  [ -z "$(ls -A "$TMPDIR")" ]

  : >zembo.log
  run --separate-stderr kestrane --workers missing all -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" == 'Error: cannot read workers file "missing": No such file or directory' ]]
  [ ! -s zembo.log ]
}

@test "Ctrl-C on a fleet on workers: the runs end, the values and copies go from the workers and from here, status 130" {
  cat >hosts.yml <<YAML
all:
  hosts:
$(for i in $(seq 2 6); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done)
    sudo1: {ansible_host: 127.0.0.7, ansible_user: $E2E_TEST_USER, ansible_become: true, ansible_become_pass: "$E2E_SUDO_PASS"}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  printf '%s@127.0.0.2\n:\n' "$W1" >workers
  write_marking_job
  # Two at a time on the worker and two here: four run, two never start.
  on_terminal --workers workers --jobs 2 --summary --report report.json all ./job/run.sh
  wait_for_marks 4
  # The values sit in the run's directory on the worker and here while the run goes.
  ls /home/"$W1"/kestrane-*/env "$TMPDIR"/kestrane-*/env
  ctrl_c && status=0 || status=$?
  [ "$status" -eq 130 ] || { cat typescript; false; }

  [ "$(ls marks | wc -l)" -eq 4 ]
  python3 - <<'PY'
import json
r = json.load(open("report.json"))
outcomes = sorted(h["outcome"] for h in r["hosts"])
assert outcomes == ["interrupted"] * 4 + ["not-started"] * 2, outcomes
PY
  plain_typescript | grep -qx '0 of 6 hosts succeeded'
  nothing_left
  [ -z "$(ls -A /home/"$W1" | grep kestrane)" ]
  [ -z "$(find /tmp -maxdepth 1 -user "$W1" -name 'tmp.*' 2>/dev/null)" ]
}
