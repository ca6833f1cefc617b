#!/bin/bash
# The cost of --gather on 100 loopback hosts: `kestrane --jobs 50 all -- CMD`
# streaming as today and the same with --gather, interleaved in one run, with
# the ratio of the medians (goal: within 5%). CMD prints a few lines, the
# same on most hosts. Also --gather with --output-dir. The machine may be
# shared: the load average is printed, and the spread shows the noise.
#
#   bench/gather.sh [runs]      (default 5; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-5}
hosts=100

export E2E_HOSTS=16
bench_start_sshd

bench_more_sshd "$hosts"

work=$(mktemp -d /tmp/bench-gather.XXXXXX)
cleanup() {
  rm -rf "$work"
  bench_stop_sshd
}
trap cleanup EXIT
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
: >"$ANSIBLE_CONFIG"
cd "$work"
for i in $(seq 2 $((hosts + 1))); do echo "h$i ansible_host=127.0.0.$i"; done >"$work/hosts.ini"
export ANSIBLE_INVENTORY=$work/hosts.ini
cmd='uname -sr; seq 1 20; case "$LC_ZEMBO_HOST" in *7) echo odd one ;; esac'

# A run where some host failed (a loaded machine) is counted and shown at the end.
ms_of() {
  local t0 t1
  t0=$(bench_now_ms)
  "$@" >"$work/out" 2>&1 || echo "status $? of: $*" >>"$work/failures"
  t1=$(bench_now_ms)
  echo $((t1 - t0))
}

kestrane --jobs 50 all -- "$cmd" >/dev/null 2>&1 || true  # warm the page cache and the known hosts
plain=() gather=() both=()
for r in $(seq 1 "$runs"); do
  plain+=("$(ms_of kestrane --jobs 50 all -- "$cmd")")
  gather+=("$(ms_of kestrane --jobs 50 --gather all -- "$cmd")")
  grep -q "^=== h\|^=== 127.0.0.\[" "$work/out" || { cat "$work/out" >&2; exit 1; }
  rm -rf "$work/dir"
  both+=("$(ms_of kestrane --jobs 50 --gather --output-dir "$work/dir" all -- "$cmd")")
done

read -r p_mean p_min p_med p_max <<<"$(bench_stats "${plain[@]}")"
read -r g_mean g_min g_med g_max <<<"$(bench_stats "${gather[@]}")"
read -r b_mean b_min b_med b_max <<<"$(bench_stats "${both[@]}")"
echo "$hosts hosts, $runs runs each, interleaved          mean  min  median  max (ms)"
echo "  kestrane --jobs 50 all -- CMD                $p_mean  $p_min  $p_med  $p_max"
echo "  ... --gather                                 $g_mean  $g_min  $g_med  $g_max"
echo "  ... --gather --output-dir DIR                $b_mean  $b_min  $b_med  $b_max"
echo "  --gather / plain (median):                   $(bench_ratio "$g_med" "$p_med")  (goal <= 1.05)"
echo "  --gather / plain (min):                      $(bench_ratio "$g_min" "$p_min")"
echo "  --gather --output-dir / plain (median):      $(bench_ratio "$b_med" "$p_med")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ ! -s "$work/failures" ] || { echo "runs where a host failed:"; sed 's/^/  /' "$work/failures"; }
