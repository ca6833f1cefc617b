#!/bin/bash
# The cost of --report on 20 loopback hosts: `kestrane --jobs 20 all -- true`
# with and without `--report FILE`, interleaved in one run, with the ratio
# (goal: within 2%). Also `--summary` alone. The machine may be shared: the
# load average is printed, and the spread of the runs shows the noise.
#
#   bench/report.sh [runs]      (default 5; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-5}
bench_start_sshd

# sshd listens on at most 16 addresses: a second one, same port, host key and
# client key, serves 127.0.0.14 .. 127.0.0.21.
second_sshd() {
  local i
  {
    grep -v -e '^ListenAddress' -e '^PidFile' "$BENCH_DIR/sshd_config"
    echo "PidFile $BENCH_DIR/sshd2.pid"
    for i in $(seq 14 21); do echo "ListenAddress 127.0.0.$i"; done
  } >"$BENCH_DIR/sshd2_config"
  for i in $(seq 14 21); do
    echo "[127.0.0.$i]:$(cat "$BENCH_DIR/port") $(cut -d' ' -f1,2 "$BENCH_DIR/host_key.pub")"
  done >>"$BENCH_DIR/known_hosts"
  /usr/sbin/sshd -f "$BENCH_DIR/sshd2_config" -E "$BENCH_DIR/sshd2.log"
  for i in $(seq 1 50); do
    [ -s "$BENCH_DIR/sshd2.pid" ] && return 0
    sleep 0.1
  done
  return 1
}
second_sshd

work=$(mktemp -d /tmp/bench-report.XXXXXX)
cleanup() {
  [ -s "$BENCH_DIR/sshd2.pid" ] && kill "$(cat "$BENCH_DIR/sshd2.pid")" 2>/dev/null
  rm -rf "$work"
  bench_stop_sshd
}
trap cleanup EXIT
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
: >"$ANSIBLE_CONFIG"
cd "$work"
for i in $(seq 2 21); do echo "h$i ansible_host=127.0.0.$i"; done >"$work/hosts.ini"
export ANSIBLE_INVENTORY=$work/hosts.ini

ms_of() { local t0 t1; t0=$(bench_now_ms); "$@" >/dev/null 2>&1; t1=$(bench_now_ms); echo $((t1 - t0)); }

kestrane --jobs 20 all -- true >/dev/null 2>&1  # warm the page cache
plain=() report=() summary=()
for r in $(seq 1 "$runs"); do
  plain+=("$(ms_of kestrane --jobs 20 all -- true)")
  report+=("$(ms_of kestrane --jobs 20 --report "$work/run.json" all -- true)")
  summary+=("$(ms_of kestrane --jobs 20 --summary all -- true)")
done
python3 -c 'import json; r = json.load(open("run.json")); assert r["counts"]["succeeded"] == 20, r["counts"]'

read -r p_mean p_min p_med p_max <<<"$(bench_stats "${plain[@]}")"
read -r r_mean r_min r_med r_max <<<"$(bench_stats "${report[@]}")"
read -r s_mean s_min s_med s_max <<<"$(bench_stats "${summary[@]}")"
echo "20 hosts, $runs runs each, interleaved      mean  min  median  max (ms)"
echo "  kestrane --jobs 20 all -- true            $p_mean  $p_min  $p_med  $p_max"
echo "  ... --report FILE                         $r_mean  $r_min  $r_med  $r_max"
echo "  ... --summary                             $s_mean  $s_min  $s_med  $s_max"
echo "  --report / plain (median):                $(bench_ratio "$r_med" "$p_med")  (goal <= 1.02)"
echo "  --report / plain (min):                   $(bench_ratio "$r_min" "$p_min")"
echo "  --summary / plain (median):               $(bench_ratio "$s_med" "$p_med")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
