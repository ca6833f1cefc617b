#!/bin/bash
# What the bounding ssh options (ConnectTimeout, ServerAliveInterval,
# ServerAliveCountMax, on by default) and the signal watch cost on a healthy
# host: zembo as it runs by default against zembo --connect-timeout 0 (today's
# options), and both against their floor, the same five ssh calls written by
# hand over one shared connection with and without the three options.
# Interleaved, so that the machine's load falls on all alike.
#
#   bench/bounds.sh [runs]      (default 20; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-20}
bench_start_sshd
host=127.0.0.2

src=$(mktemp -d /tmp/bench-src.XXXXXX)
trap 'rm -rf "$src"; bench_stop_sshd' EXIT
printf '#!/bin/bash\necho "$1" >/dev/null\n' >"$src/job.sh"
echo data >"$src/notes.txt"
encode() { printf '_b64:%s' "$(printf '%s' "$1" | base64 -w0 | tr '+/' '-_')"; }

# The floor: zembo's five calls by hand; "$@" are options added to each.
by_hand() {
  local ctl="$BENCH_DIR/ctl-$1" dir
  shift
  local opts=(-o BatchMode=yes -o ControlMaster=auto -o "ControlPath=$ctl" -o ControlPersist=60 -o "SendEnv=LC_*" "$@")
  dir=$(ssh "${opts[@]}" "$host" mktemp -d /tmp/zembo-XXXXXX)
  tar -chf - -C "$src" . | ssh "${opts[@]}" "$host" "tar xpf - -C '$dir'"
  printf '#!/bin/sh\nexec sh -c "$1"\n' | ssh "${opts[@]}" "$host" "cat > $dir/.h && chmod +x $dir/.h"
  LC_ZEMBO_HOST=$(encode "$host") ssh "${opts[@]}" "$host" "cd $dir && $dir/.h 'bash ./job.sh x'"
  ssh "${opts[@]}" "$host" rm -rf "$dir"
  ssh -o "ControlPath=$ctl" -O exit "$host" 2>/dev/null
}

bounds=(-o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4)
bounded=0 unbounded=0 hand_bounded=0 hand_plain=0
for i in $(seq 1 "$runs"); do
  t0=$(bench_now_ms); zembo "$host" "$src/job.sh" x >/dev/null
  t1=$(bench_now_ms); zembo --connect-timeout 0 "$host" "$src/job.sh" x >/dev/null
  t2=$(bench_now_ms); by_hand "b$i" "${bounds[@]}" >/dev/null
  t3=$(bench_now_ms); by_hand "p$i" >/dev/null
  t4=$(bench_now_ms)
  bounded=$((bounded + t1 - t0))
  unbounded=$((unbounded + t2 - t1))
  hand_bounded=$((hand_bounded + t3 - t2))
  hand_plain=$((hand_plain + t4 - t3))
done

echo "runs: $runs (interleaved)"
echo "zembo (bounded, default)          $((bounded / runs)) ms"
echo "zembo --connect-timeout 0         $((unbounded / runs)) ms"
echo "by hand with the three options    $((hand_bounded / runs)) ms"
echo "by hand without them              $((hand_plain / runs)) ms"
echo "zembo bounded / unbounded:        $(bench_ratio "$bounded" "$unbounded")  (goal <= 1.02)"
echo "zembo bounded / its floor:        $(bench_ratio "$bounded" "$hand_bounded")"
echo "floor with / without the options: $(bench_ratio "$hand_bounded" "$hand_plain")"
