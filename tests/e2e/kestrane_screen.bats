#!/usr/bin/env bats
# What a fleet run puts on the screen: the hosts' own lines and kestrane's,
# without ssh's or parallel's notices about their own workings, against the
# suite's sshd, the real sudo and the real parallel.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
}

# An inventory of root hosts on 127.0.0.2 .. 127.0.0.(1+N), h2 .. h(1+N).
hosts_inventory() {
  local n=$1 i
  {
    echo "all:"
    echo "  hosts:"
    for i in $(seq 2 $((n + 1))); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
  } >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
}

@test "become hosts without a password show no pseudo-terminal notice, on screen or as the last stderr line" {
  hosts_inventory 4
  mkdir job
  # One host says why it fails, the others fail without a word.
  cat >job/run.sh <<'SH'
echo "ran as $(id -u)"
[ "$LC_ZEMBO_HOST" = 127.0.0.2 ] && echo "real cause" >&2
exit 4
SH
  # The suite's ssh logs errors only; ssh prints the notice at its default level.
  run --separate-stderr kestrane --summary --report report.json all --sudo \
    --ssh-option LogLevel=INFO ./job/run.sh
  [ "$status" -eq 4 ] || { echo "$stderr"; false; }
  [ "$(grep -c 'ran as 0' <<<"$output")" -eq 4 ]
  [[ "$stderr" != *"Pseudo-terminal"* ]] || { echo "$stderr"; false; }
  python3 -c '
import json, sys
hosts = json.load(open("report.json"))["hosts"]
assert len(hosts) == 4, hosts
for h in hosts:
    want = "real cause" if h["target"] == "127.0.0.2" else "zembo: exit status 4"
    assert h["stderr"] == want, h
' || { cat report.json; false; }
  # The command form too, and under --no-quantum-warn's filter.
  run --separate-stderr kestrane all --sudo --no-quantum-warn --ssh-option LogLevel=INFO -- id -u
  [ "$status" -eq 0 ]
  [[ "$stderr" != *"Pseudo-terminal"* ]] || { echo "$stderr"; false; }
}

@test "a rollout says which stage runs and who stopped it, and parallel's own notices stay off the screen" {
  hosts_inventory 6
  mkdir job
  # 127.0.0.5 fails in the second batch while 127.0.0.6 still runs.
  cat >job/run.sh <<'SH'
case "$LC_ZEMBO_HOST" in
  127.0.0.5) echo "failed on $LC_ZEMBO_HOST" >&2; exit 3 ;;
  127.0.0.6) sleep 2 ;;
esac
echo "fine on $LC_ZEMBO_HOST"
SH
  for form in shared per-host; do
    extra=()
    [ $form = per-host ] && extra=(--port "$E2E_PORT")
    run --separate-stderr kestrane --canary 1 --batch 2 --max-fail 0 all "${extra[@]}" ./job/run.sh
    echo "$form: $stderr"
    [ "$status" -eq 3 ]
    [[ "$stderr" == *"kestrane: canary passed: 1 host (127.0.0.2)"* ]]
    [[ "$stderr" == *"kestrane: batch 1 of 3: 2 hosts"* ]]
    [[ "$stderr" == *"kestrane: batch 2 of 3: 2 hosts"* ]]
    [[ "$stderr" != *"batch 3 of 3"* ]]
    [[ "$stderr" == *"kestrane: stopping in batch 2 of 3: 1 of 6 hosts failed, more than --max-fail 0 (failed: 127.0.0.5)"* ]]
    [[ "$stderr" == *"failed on 127.0.0.5"* ]]
    [[ "$stderr$output" != *"parallel:"* ]]
    [[ "$output" == *"fine on 127.0.0.6"* ]]
  done
}

@test "a typo in an option is one error before any host runs, with the option meant" {
  hosts_inventory 4
  cases=(
    "--sumary all -- uptime|Error: unknown flag: --sumary (did you mean --summary?)"
    "all --sduo -- uptime|Error: unknown flag: --sduo (did you mean --sudo?)"
    "all --summary -- uptime|Error: unknown flag: --summary (--summary is kestrane's own option: it goes before every other argument)"
    "all --timeout 5x -- uptime|Error: invalid argument \"5x\" for \"--timeout\" flag: invalid timeout \"5x\""
  )
  for c in "${cases[@]}"; do
    read -ra args <<<"${c%%|*}"
    run --separate-stderr kestrane "${args[@]}"
    echo "${c%%|*}: $status: $stderr"
    [ "$status" -eq 2 ]
    [ "${#stderr_lines[@]}" -eq 1 ]
    [[ "${stderr_lines[0]}" == "${c#*|}"* ]]
    [ -z "$output" ]
    [ ! -s zembo.log ]
  done
  # Options zembo takes still run everywhere.
  run --separate-stderr kestrane all --timeout 30 -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(wc -l <zembo.log)" -eq 4 ]
}

@test "zembo refuses an option after the host before it copies anything, and a bad value is one line" {
  mkdir job
  echo 'echo ran' >job/s.sh
  cd job
  for args in "127.0.0.2 --timeout 5 ./s.sh" "127.0.0.2 -v ./s.sh" "127.0.0.2 --sudo=true -- id"; do
    : >"$E2E_DIR/ssh.log"
    read -ra words <<<"$args"
    run --separate-stderr zembo "${words[@]}"
    echo "$args: $status: $stderr"
    [ "$status" -eq 2 ]
    [ "${stderr_lines[0]}" = "zembo: options go before the host: ${words[1]} after 127.0.0.2" ]
    [ "${stderr_lines[1]}" = "Run 'zembo --help' for usage." ]
    [ "${#stderr_lines[@]}" -eq 2 ]
    [ ! -s "$E2E_DIR/ssh.log" ]
  done
  # After a "--" every word is the command's; a script's own options stay its own.
  run --separate-stderr zembo 127.0.0.2 -- echo --timeout
  [ "$status" -eq 0 ] && [ "$output" = "--timeout" ]
  run --separate-stderr zembo 127.0.0.2 ./s.sh --timeout
  [ "$status" -eq 0 ] && [ "$output" = "ran" ]

  run --separate-stderr zembo --timeout 5x 127.0.0.2 ./s.sh
  [ "$status" -eq 2 ]
  [ "${#stderr_lines[@]}" -eq 2 ]
  [[ "${stderr_lines[0]}" == 'zembo: invalid argument "5x" for "--timeout" flag: '* ]]
  [ "${stderr_lines[1]}" = "Run 'zembo --help' for usage." ]
  # The parser's other errors keep the usage text in front.
  run --separate-stderr zembo --nosuch 127.0.0.2 ./s.sh
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "Usage:" ]
  [ "${stderr_lines[-1]}" = "unknown flag: --nosuch" ]
}

@test "--progress names the stage, the hosts still running by their inventory names with the targets beside, the oldest first, and how long it has run" {
  hosts_inventory 4
  mkdir job
  # In the second batch 127.0.0.4 runs well past 127.0.0.5, however slowly
  # either starts.
  cat >job/run.sh <<'SH'
case "$LC_ZEMBO_HOST" in
  127.0.0.4) sleep 7 ;;
  127.0.0.5) sleep 2 ;;
esac
echo "done on $LC_ZEMBO_HOST"
SH
  timeout 120 script -q -c "stty cols 200; kestrane --progress --batch 2 all ./job/run.sh" typescript >/dev/null
  tr '\r' '\n' <typescript | grep -a 'K\[kestrane\]' >lines || true
  cat -v lines
  grep -aqE '^.\[K\[kestrane\] batch 1 of 2: [0-9]+/4 done, 0 failed, 2 running, [0-9]+s; h([23]) \(127\.0\.0\.\1\) for [0-9]+s, h([23]) \(127\.0\.0\.\2\)$' lines
  grep -aqE '^.\[K\[kestrane\] batch 2 of 2: [0-9]+/4 done, 0 failed, 2 running, [0-9]+s; h([45]) \(127\.0\.0\.\1\) for [0-9]+s, h([45]) \(127\.0\.0\.\2\)$' lines
  grep -aqE '^.\[K\[kestrane\] batch 2 of 2: 3/4 done, 0 failed, 1 running, [0-9]+s; h4 \(127\.0\.0\.4\) for [2-9]s$' lines
  # On a narrow terminal the hosts that do not fit are counted.
  timeout 120 script -q -c "stty cols 80; kestrane --progress all -- sleep 2" typescript >/dev/null
  tr '\r' '\n' <typescript | grep -aE 'K\[kestrane\] 0/4 done, 0 failed, 4 running, [0-9]+s; h([2-5]) \(127\.0\.0\.\1\) for [0-9]+s.* \+[1-3]$' 
}

@test "--json is the whole run as one document on standard output, whatever the hosts write" {
  hosts_inventory 3
  mkdir job
  cat >job/run.sh <<'SH'
case "$LC_ZEMBO_HOST" in
  127.0.0.2) printf '}\n{"not": "ours"}\n\033[31mred\n'; printf 'bad \377\376 bytes\n' >&2 ;;
  127.0.0.3) head -c 2097152 /dev/zero | tr '\0' 'y'; exit 3 ;;
  *) printf 'caf\303\251' ;;
esac
SH
  run --separate-stderr kestrane --json all ./job/run.sh
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [[ "$stderr" != *"red"* && "$stderr" != *"bytes"* ]]
  printf '%s' "$output" >out.json
  python3 - <<'PY' || { head -c 2000 out.json; false; }
import base64, json
doc = json.load(open("out.json", "rb"))
hosts = {h["target"]: h for h in doc["hosts"]}
assert doc["counts"] == {"hosts": 3, "succeeded": 2, "failed": 1}, doc["counts"]
a = hosts["127.0.0.2"]["output"]
assert a["stdout"] == '}\n{"not": "ours"}\n\x1b[31mred\n', a
assert base64.b64decode(a["base64"]["stderr"]) == b"bad \xff\xfe bytes\n", a
assert a["stderr"] == "bad \ufffd\ufffd bytes\n", a
assert "stdout" not in a["base64"]
b = hosts["127.0.0.3"]
assert b["outcome"] == "command-failed" and b["status"] == 3, b
assert len(b["output"]["stdout"]) == 1048576 and b["output"]["cut"]["stdout"], len(b["output"]["stdout"])
assert hosts["127.0.0.4"]["output"]["stdout"] == "caf\u00e9"
PY
  # The options that write standard output too are refused.
  run --separate-stderr kestrane --json --report - all ./job/run.sh
  [ "$status" -eq 2 ]
  [[ "$stderr" == *"--json cannot be used with --live, --gather, --report - or --workers"* ]]
}

@test "the small things: the summary's header, a host that is down, --live's CR-ended lines, an empty --retry" {
  CLOSED_PORT=$(source "$BATS_TEST_DIRNAME/lib/sshd.bash" && e2e_free_port)
  cat >hosts.yml <<YAML
all:
  hosts:
    up: {ansible_host: 127.0.0.2}
    down: {ansible_host: 127.0.0.3, ansible_port: $CLOSED_PORT}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  mkdir job
  cat >job/run.sh <<'SH'
printf 'crlf line\r\n'
SH
  for form in "./job/run.sh" "-- true"; do
    read -ra words <<<"$form"
    run --separate-stderr kestrane --summary all "${words[@]}"
    echo "$form: $stderr"
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"zembo: cannot reach 127.0.0.3: ssh: connect to host 127.0.0.3 port $CLOSED_PORT: Connection refused"* ]]
    [[ "$stderr" != *"failed to"* ]]
    grep -qE '^HOST +OUTCOME +STATUS +SECONDS +LAST STDERR LINE$' <<<"$stderr"
    grep -A1 '^HOST ' <<<"$stderr" | grep -qE '^down \(127\.0\.0\.3\) +unreachable +255 '
  done

  run --separate-stderr kestrane --live up ./job/run.sh
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = $'127.0.0.2\tcrlf line' ]
  [[ "$output" != *$'\r\t'* ]]

  run --separate-stderr kestrane --report ok.json up -- true
  [ "$status" -eq 0 ]
  : >zembo.log
  run --separate-stderr kestrane --retry ok.json all -- true
  [ "$status" -eq 0 ]
  [ "$stderr" = "kestrane: nothing to retry: no host of the pattern failed in ok.json" ]
  [ ! -s zembo.log ]
}

@test "a fleet runs 32 hosts at once unless --jobs, ANSIBLE_FORKS or a -j in PARALLEL says otherwise" {
  hosts_inventory 12
  mkdir job marks
  # Each run waits, at most 20 s, until all 12 have started.
  cat >job/run.sh <<SH
: >"$K_DIR/marks/\$LC_ZEMBO_HOST"
for i in \$(seq 100); do [ "\$(ls "$K_DIR/marks" | wc -l)" -ge 12 ] && exit 0; sleep 0.2; done
exit 1
SH
  run --separate-stderr timeout 120 kestrane all ./job/run.sh
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  # The number reaches parallel through PARALLEL, in front of the caller's.
  cat >bin/zembo <<WRAPPER
#!/bin/bash
printenv PARALLEL >>"$K_DIR/parallel.env"
WRAPPER
  for c in "|-j 32" "ANSIBLE_FORKS=7|-j 7" "PARALLEL=-j3|-j 32 -j3"; do
    : >parallel.env
    env ${c%%|*} kestrane h2 -- true
    grep -qE -- "^--termseq .* ${c#*|}\$" parallel.env || { cat parallel.env; false; }
  done
}
