#!/bin/bash
# A soak of fleet runs with mixed faults: loopback hosts that are down,
# silent (accept and never speak), stalled (the link of the run's connection
# goes silent mid-run; new connections still pass),
# slow, whose sshd connection is killed mid-run, failing, loud, or reached
# through sudo; runs stopped by SIGINT or SIGTERM (once or twice) at random
# moments, in batches or with a failure limit. It runs in a mount and pid
# namespace of its own, so /tmp shows only what the runs left and ps only
# their processes. It prints the runs, the faults by kind, the runs not
# ended within their bound, outcome mismatches, leftovers and processes left.
#
#   bench/soak.sh [fleets] [hosts]     (default 20 fleets of 12 hosts, at most 14)
#   SOAK_SEED=7 bench/soak.sh ...      (the same choices again)
set -euo pipefail
if [ -z "${SOAK_INSIDE:-}" ]; then
  exec env SOAK_INSIDE=1 unshare --mount --pid --fork --mount-proc --propagation private "$0" "$@"
fi
mount -t tmpfs -o mode=1777 soak-tmp /tmp
source "$(dirname "$0")/lib.sh"
fleets=${1:-20} hosts=${2:-12}
[ "$hosts" -le 14 ] || { echo "at most 14 hosts" >&2; exit 2; }
RANDOM=${SOAK_SEED:-$$}
bench_start_sshd
port=$(cat "$BENCH_DIR/port")
work=$(mktemp -d /tmp/soak.XXXXXX)
cd "$work"
export TMPDIR=$work/tmp ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp
mkdir -p "$TMPDIR" job
kinds=(ok down silent stalled slow killed-sshd failing loud sudo)
# A run's bound: per stage (one, or one per batch of 4) the time limit (20 s)
# and the cleanups' bounds (2 + 5 s, 10 s, 3 s), and a margin of 30 s.

# The job: what it does depends on its host's kind (kinds.txt).
head -c 600000 /dev/urandom >job/ballast
echo "kinds=$work/kinds.txt" >job/run.sh
cat >>job/run.sh <<'JOB'
kind=$(awk -v h="$LC_ZEMBO_HOST" '$1 == h { print $2 }' "$kinds")
case $kind in
slow) sleep $((RANDOM % 4 + 1)) ;;
failing) exit 3 ;;
loud) seq 1 20000; seq 1 2000 >&2 ;;
killed-sshd)
  p=$PPID
  while [ "$p" -gt 1 ]; do
    case $(ps -o comm= -p "$p") in sshd*) kill -KILL "$p"; break ;; esac
    p=$(ps -o ppid= -p "$p" | tr -d ' ')
  done ;;
esac
sleep 0.$((RANDOM % 9 + 1))
JOB

# A proxy in front of the sshd for each silent and stalled host.
proxy() { # address stall-after-bytes [each]
  rm -f "$work/port-$1"
  python3 "$bench_top/tests/e2e/lib/stall_proxy.py" "$1" "$port" "$work/port-$1" "$2" 3600 ${3:-} &
  for _ in $(seq 1 50); do [ -s "$work/port-$1" ] && break; sleep 0.1; done
  echo "[$1]:$(cat "$work/port-$1") $(cut -d' ' -f1,2 "$BENCH_DIR/host_key.pub")" >>"$BENCH_DIR/known_hosts"
}

# What a host of each kind may come to when the run is not stopped.
expected() {
  case $1 in
  ok | slow | loud | sudo) echo ok ;;
  failing) echo command-failed ;;
  down | silent) echo unreachable ;;
  stalled) echo "timeout connection-lost unreachable" ;;
  killed-sshd) echo "connection-lost command-failed" ;;
  esac
}

declare -A faults=()
runs=0 unbounded=0 mismatches=0 left=0 procs=0
for run in $(seq 1 "$fleets"); do
  : >kinds.txt
  echo "all:" >hosts.yml
  echo "  hosts:" >>hosts.yml
  pkill -f stall_proxy.py 2>/dev/null || true # ours alone: the pid namespace
  for i in $(seq 2 $((hosts + 1))); do
    kind=${kinds[RANDOM % ${#kinds[@]}]}
    faults[$kind]=$((${faults[$kind]:-0} + 1))
    a=127.0.0.$i vars="ansible_host: $a, ansible_port: $port"
    case $kind in
    down) vars="ansible_host: $a, ansible_port: 1" ;;
    silent) proxy "$a" 0 && vars="ansible_host: $a, ansible_port: $(cat "$work/port-$a")" ;;
    stalled) proxy "$a" $((RANDOM % 400000 + 4000)) each && vars="ansible_host: $a, ansible_port: $(cat "$work/port-$a")" ;;
    sudo) vars="$vars, ansible_become: true" ;;
    esac
    echo "    h$i: {$vars}" >>hosts.yml
    echo "$a $kind" >>kinds.txt
  done
  export ANSIBLE_INVENTORY=$work/hosts.yml
  opts=(--report report.json --jobs $((RANDOM % 6 + 2)))
  stages=1
  case $((RANDOM % 3)) in 1) opts+=(--batch 4) && stages=$(((hosts + 3) / 4)) ;; 2) opts+=(--max-fail 3) ;; esac
  bound=$((stages * 40 + 30))
  stop=$(((RANDOM % 5 < 2) ? RANDOM % 2 + 1 : 0)) # none, SIGINT or SIGTERM
  rm -f report.json
  start=$SECONDS
  env --default-signal=INT,TERM,HUP,QUIT timeout -k 5 $bound kestrane "${opts[@]}" \
    --connect-timeout 2 --timeout 20 all ./job/run.sh >out.txt 2>err.txt &
  pid=$!
  if [ "$stop" -gt 0 ]; then
    sleep "$((RANDOM % 6)).$((RANDOM % 10))"
    k=$(pgrep -P "$pid" kestrane || true)
    sig=$([ "$stop" = 1 ] && echo INT || echo TERM)
    [ -n "$k" ] && kill -"$sig" "$k" 2>/dev/null
    # Now and then a second signal right behind it, as a supervisor sends.
    [ -n "$k" ] && [ $((RANDOM % 2)) = 0 ] && sleep 0.0$((RANDOM % 5)) && kill -TERM "$k" 2>/dev/null || true
  fi
  status=0
  wait "$pid" || status=$?
  runs=$((runs + 1))
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    unbounded=$((unbounded + 1))
    echo "run $run: not ended in ${bound}s" >&2
  fi
  pkill -f stall_proxy.py 2>/dev/null || true
  # Outcomes against the kinds; a stopped run may also have interrupted or not-started hosts.
  if [ -s report.json ]; then
    while read -r target outcome; do
      kind=$(awk -v h="$target" '$1 == h { print $2 }' kinds.txt)
      allowed="$(expected "$kind") not-started"
      [ "$stop" -gt 0 ] && allowed="$allowed interrupted"
      [[ " $allowed " == *" $outcome "* ]] || {
        mismatches=$((mismatches + 1))
        echo "run $run: $target ($kind) came to $outcome" >&2
      }
    done < <(python3 -c 'import json; [print(h["target"], h["outcome"]) for h in json.load(open("report.json"))["hosts"]]')
  elif [ "$stop" = 0 ]; then
    mismatches=$((mismatches + 1)) && echo "run $run: no report (status $status)" >&2
  fi
  # What the run left: in /tmp (the sshd's and our own directories aside) and as processes.
  sleep 1
  n=$(find /tmp -mindepth 1 -maxdepth 1 ! -path "$BENCH_DIR" ! -path "$work" | wc -l)
  n=$((n + $(find "$TMPDIR" -mindepth 1 -maxdepth 1 | wc -l)))
  if [ "$n" -gt 0 ]; then
    find /tmp "$TMPDIR" -mindepth 1 -maxdepth 1 ! -path "$BENCH_DIR" ! -path "$work" ! -path "$TMPDIR" >&2 || true
    left=$((left + n))
  fi
  rm -rf /tmp/zembo-* /tmp/.zembo-* "${TMPDIR:?}"/*
  p=$(pgrep -f 'zembo|\[mux\]|job/run\.sh|run\.sh' | grep -vx "$$" | wc -l || true)
  if [ "$p" -gt 0 ]; then
    ps -o pid,args -p "$(pgrep -d, -f 'zembo|\[mux\]|run\.sh')" >&2 || true
    procs=$((procs + p))
    pkill -KILL -f 'zembo|\[mux\]|run\.sh' || true
  fi
  echo "run $run: status $status in $((SECONDS - start)) s, stop $stop, ${opts[*]}" >&2
done

echo "runs: $runs of $hosts hosts"
printf 'faults:'
for k in "${kinds[@]}"; do printf ' %s %d' "$k" "${faults[$k]:-0}"; done
echo
echo "runs not ended in bound: $unbounded"
echo "outcome mismatches: $mismatches"
echo "leftovers: $left"
echo "processes left: $procs"
