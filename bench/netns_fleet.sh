#!/bin/bash
# Fleet tools side by side (the sides of bench/peer_sides.sh) on N hosts
# that are each a network namespace of its own with its own sshd, reached
# from a control namespace over a slow link:
#
#   control ns --tap-- vde_switch --wirefilter (RTT/2 each way)-- vde_switch --tap-- host ns 1..N
#
# The kernel's own delay (netem) is not needed: wirefilter holds every frame
# for half the round trip in each direction. Every side runs in the control
# namespace through bench/peak.py (wall time, the CPU time of its process
# tree); the hosts' CPU time is counted apart, from their sshds' reaped
# children. Rows give each side's ratios to pdsh and to `parallel -j N ssh`.
#
#   bench/netns_fleet.sh [runs] [hosts] [rtt-ms]     (default 3 runs, 50 hosts, 50 ms)
#
# Needs root, iproute2 and vde2 (vde_switch, wirefilter). Everything it made
# (namespaces, switches, the filter, sshds, the processes left in the
# namespaces) is ended by its id when it ends, also on Ctrl-C.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=peer_sides.sh
source "$(dirname "$0")/peer_sides.sh"
runs=${1:-3}
hosts=${2:-50}
rtt=${3:-50}
if [ "$hosts" -lt 1 ] || [ "$hosts" -gt 240 ]; then echo "1 to 240 hosts" >&2; exit 2; fi
for tool in vde_switch wirefilter ip; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian: vde2, iproute2)" >&2; exit 2; }
done

# Names unique to this run: namespaces and tap devices carry its pid.
tag=nbf$$
ctl=${tag}c
net=$(mktemp -d /tmp/bench-netns.XXXXXX)
made_ns=()

cleanup() {
  local f ns pid
  set +e
  trap - INT TERM
  for f in "$net"/sshd-*.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null
  done
  # Sessions still open on a host, and anything else left in our namespaces.
  for ns in ${made_ns[@]+"${made_ns[@]}"}; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  done
  for f in "$net"/wirefilter.pid "$net"/switch-*.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null
  done
  for ns in ${made_ns[@]+"${made_ns[@]}"}; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$net" "${peer_work:-}"
  bench_stop_sshd
}

# The keys, client configuration and ssh wrapper of the bench's own sshd
# (one loopback address of it is enough).
export E2E_HOSTS=1
bench_start_sshd
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
port=$(cat "$BENCH_DIR/port")
peer_work=$(mktemp -d /tmp/bench-netns-peers.XXXXXX)
export peer_cfg=$BENCH_DIR/ssh_config

address() { echo "10.201.0.$(($1 + 10))"; }

# The two switches, their taps made in this namespace and moved out below:
# a tap keeps working in the namespace it is moved to.
taps=()
for i in $(seq 1 "$hosts"); do taps+=(-t "${tag}t$i"); done
vde_switch -s "$net/switch-ctl" -t "${tag}c" -d -p "$net/switch-ctl.pid" </dev/null
vde_switch -s "$net/switch-hosts" -n $((hosts + 4)) "${taps[@]}" -d -p "$net/switch-hosts.pid" </dev/null
wirefilter -v "$net/switch-ctl:$net/switch-hosts" -d $((rtt / 2)) --daemon --pidfile "$net/wirefilter.pid" </dev/null
for i in $(seq 1 50); do [ -s "$net/wirefilter.pid" ] && break; sleep 0.1; done

# plug NS DEVICE ADDRESS: the namespace, with the tap moved in and up.
plug() {
  ip netns add "$1"
  made_ns+=("$1")
  ip link set "$2" netns "$1"
  ip -n "$1" link set lo up
  ip -n "$1" link set "$2" up
  ip -n "$1" addr add "$3/24" dev "$2"
}

plug "$ctl" "${tag}c" 10.201.0.1
grep -v -e '^ListenAddress' -e '^PidFile' "$BENCH_DIR/sshd_config" >"$net/sshd_config"
key=$(cut -d' ' -f1,2 "$BENCH_DIR/host_key.pub")
for i in $(seq 1 "$hosts"); do
  plug "${tag}h$i" "${tag}t$i" "$(address "$i")"
  ip netns exec "${tag}h$i" /usr/sbin/sshd -f "$net/sshd_config" -o "PidFile=$net/sshd-$i.pid" -E "$net/sshd-$i.log"
  echo "[$(address "$i")]:$port $key" >>"$BENCH_DIR/known_hosts"
done
for i in $(seq 1 "$hosts"); do
  for _ in $(seq 1 50); do [ -s "$net/sshd-$i.pid" ] && break; sleep 0.1; done
  [ -s "$net/sshd-$i.pid" ] || { echo "host $i: sshd did not start (see $net/sshd-$i.log)" >&2; exit 1; }
done

peer_host_cpu_ms() {
  local f t=0
  for f in "$net"/sshd-*.pid; do
    t=$((t + $(awk '{ print ($16 + $17) * 10 }' "/proc/$(cat "$f")/stat" 2>/dev/null || echo 0)))
  done
  echo "$t"
}

peer_prefix=(ip netns exec "$ctl")
peer_setup
cd "$peer_work"
# shellcheck disable=SC2046
peer_hosts "$hosts" $(for i in $(seq 1 "$hosts"); do address "$i"; done)

# The link as measured: TCP connects from the control side to host 1's sshd.
measured=$(ip netns exec "$ctl" python3 -c '
import socket, sys, time
best = None
for _ in range(5):
    t = time.monotonic()
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10).close()
    ms = (time.monotonic() - t) * 1000
    best = ms if best is None else min(best, ms)
print("%.1f" % best)' "$(address 1)" "$port")
# Every host answers once before the runs (its neighbour entry, the page cache).
"${peer_prefix[@]}" parallel --will-cite -j "$hosts" ssh {} true :::: "$peer_work/hosts-$hosts"

echo "hosts: $hosts namespaces, one sshd each; link: wirefilter $((rtt / 2)) ms each way, TCP connect ${measured} ms"
echo "runs: $runs (interleaved); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
peer_header
peer_series "$runs" "$hosts"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
peer_errors
