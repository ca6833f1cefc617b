#!/bin/bash
# Round trips of one run, counted through bench/delay_proxy.py: the wall time
# of the same run through a proxy that adds ONE_WAY ms each way, less its
# wall time without, over the round trip. Side by side, interleaved:
#   ssh          one fresh `ssh HOST true` (the floor of any run)
#   pdsh         `pdsh -R ssh -w HOST true`, when pdsh is installed
#   default      `zembo HOST -- true` and `zembo HOST ./s.sh`
#   one          the same with --one-connection
#
#   bench/roundtrips.sh [runs] [one-way-ms]     (default 3 runs, 25 ms: a 50 ms round trip)
#
# On a loaded machine take more runs and a longer delay (e.g. 7 100): the
# count is a difference of wall times, and the delay has to dwarf the noise.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-3}
oneway=${2:-25}
bench_start_sshd
port=$(cat "$BENCH_DIR/port")
work=$(mktemp -d /tmp/bench-rt.XXXXXX)
python3 "$bench_top/bench/delay_proxy.py" 127.0.0.2 "$port" "$work/proxy.port" "$oneway" 3600 &
proxy=$!
cleanup() {
  kill "$proxy" 2>/dev/null || true
  rm -rf "$work"
  bench_stop_sshd
}
trap cleanup EXIT
for _ in $(seq 1 50); do [ -s "$work/proxy.port" ] && break; sleep 0.1; done
pport=$(cat "$work/proxy.port")
echo "[127.0.0.2]:$pport $(cut -d' ' -f1,2 "$BENCH_DIR/host_key.pub")" >>"$BENCH_DIR/known_hosts"
mkdir "$work/job"
printf '#!/bin/sh\ntrue\n' >"$work/job/s.sh"
cfg=$BENCH_DIR/ssh_config

# The run of side $1 against port $2.
run_side() {
  case $1 in
    ssh) ssh -p "$2" 127.0.0.2 true ;;
    pdsh) PDSH_SSH_ARGS_APPEND="-F $cfg -p $2" pdsh -R ssh -w 127.0.0.2 true ;;
    default-cmd) zembo -p "$2" 127.0.0.2 -- true ;;
    default-script) zembo -p "$2" 127.0.0.2 "$work/job/s.sh" ;;
    one-cmd) zembo --one-connection -p "$2" 127.0.0.2 -- true ;;
    one-script) zembo --one-connection -p "$2" 127.0.0.2 "$work/job/s.sh" ;;
  esac
}
sides="ssh default-cmd default-script one-cmd one-script"
command -v pdsh >/dev/null && sides="ssh pdsh ${sides#ssh }"
# Means, and minima: on a busy machine the fastest run of each is the one
# least slowed by others, and the minima's difference the steadier count.
declare -A near far near_min far_min
for _ in $(seq 1 "$runs"); do
  for side in $sides; do
    t0=$(bench_now_ms); run_side "$side" "$port" >/dev/null; t1=$(bench_now_ms)
    run_side "$side" "$pport" >/dev/null; t2=$(bench_now_ms)
    near[$side]=$((${near[$side]:-0} + t1 - t0))
    far[$side]=$((${far[$side]:-0} + t2 - t1))
    [ "$((t1 - t0))" -lt "${near_min[$side]:-999999}" ] && near_min[$side]=$((t1 - t0))
    [ "$((t2 - t1))" -lt "${far_min[$side]:-999999}" ] && far_min[$side]=$((t2 - t1))
  done
done
echo "runs: $runs (interleaved), $oneway ms each way; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-15s %9s %9s %11s %9s %9s %15s\n' side near_ms far_ms round_trips near_min far_min round_trips_min
for side in $sides; do
  printf '%-15s %9d %9d %11s %9d %9d %15s\n' "$side" $((near[$side] / runs)) $((far[$side] / runs)) \
    "$(awk -v n="${near[$side]}" -v f="${far[$side]}" -v r="$runs" -v d="$oneway" 'BEGIN { printf "%.1f", (f - n) / r / (2 * d) }')" \
    "${near_min[$side]}" "${far_min[$side]}" \
    "$(awk -v n="${near_min[$side]}" -v f="${far_min[$side]}" -v d="$oneway" 'BEGIN { printf "%.1f", (f - n) / (2 * d) }')"
done
