#!/bin/bash
# N zembo runs started at once against one host, side by side with the same N
# runs one after another: the wall time of each, their ratio, and how many
# runs failed (the goal is none).
#
#   bench/concurrent.sh [runs]      (default 50; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-50}
bench_start_sshd
host=127.0.0.2
src=$(mktemp -d /tmp/bench-src.XXXXXX)
printf '#!/bin/bash\necho "$1"\n' >"$src/job.sh"

errs=$(mktemp -d /tmp/bench-err.XXXXXX)

# Runs `zembo` $runs times, at once when $1 is "parallel"; prints the number
# of failed runs, and their messages go to standard error.
batch() {
  local i pids=() failed=0
  for i in $(seq 1 "$runs"); do
    if [ "$1" = parallel ]; then
      zembo "$host" "$src/job.sh" "$i" >/dev/null 2>"$errs/$i" &
      pids[i]=$!
    else
      zembo "$host" "$src/job.sh" "$i" >/dev/null 2>"$errs/$i" || { failed=$((failed + 1)); cat "$errs/$i" >&2; }
    fi
  done
  for i in "${!pids[@]}"; do wait "${pids[i]}" || { failed=$((failed + 1)); cat "$errs/$i" >&2; }; done
  echo "$failed"
}

t0=$(bench_now_ms); seq_failed=$(batch sequential); t1=$(bench_now_ms)
par_failed=$(batch parallel); t2=$(bench_now_ms)
rm -rf "$src" "$errs"

echo "runs: $runs on $(nproc) cores"
echo "one after another     $((t1 - t0)) ms  ($seq_failed failed)"
echo "all at once           $((t2 - t1)) ms  ($par_failed failed)"
echo "at once / in a row:   $(bench_ratio $((t2 - t1)) $((t1 - t0)))"
