#!/bin/bash
# Fleet tools side by side on N loopback hosts, `true` on each, interleaved:
# pdsh, parallel-ssh, clush, `parallel -j N ssh`, kestrane with and without
# --one-connection and Ansible (the sides of bench/peer_sides.sh). Each
# through bench/peak.py: wall time and the CPU time of the control side's
# process tree, the hosts' CPU time apart (their sshds' reaped children),
# then each side's ratios to pdsh and to parallel.
#
#   bench/peers.sh [runs] [sizes...]     (default 3 runs; sizes 20 100)
#
# One sshd listens on at most 16 addresses: 127.0.0.2 .. 127.0.0.(N+1) are
# served by as many sshds as that takes, on one port.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=peer_sides.sh
source "$(dirname "$0")/peer_sides.sh"
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20 100)
max=0
for n in "${sizes[@]}"; do [ "$n" -gt "$max" ] && max=$n; done
[ "$max" -le 250 ] || { echo "at most 250 hosts" >&2; exit 2; }
export E2E_HOSTS=16
bench_start_sshd
bench_more_sshd "$max"
peer_work=$(mktemp -d /tmp/bench-peers.XXXXXX)
export peer_cfg=$BENCH_DIR/ssh_config
trap 'rm -rf "$peer_work"; bench_stop_sshd' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
peer_setup
cd "$peer_work"

peer_host_cpu_ms() {
  local f t=0
  for f in "$BENCH_DIR"/sshd.pid "$BENCH_DIR"/sshd[0-9]*.pid; do
    [ -s "$f" ] || continue
    t=$((t + $(awk '{ print ($16 + $17) * 10 }' "/proc/$(cat "$f")/stat" 2>/dev/null || echo 0)))
  done
  echo "$t"
}

echo "runs per size: $runs (interleaved); sshd: $BENCH_SERVERS servers; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
peer_header
for n in "${sizes[@]}"; do
  # shellcheck disable=SC2046
  peer_hosts "$n" $(seq 2 $((n + 1)) | sed 's/^/127.0.0./')
  peer_series "$runs" "$n"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
peer_errors
