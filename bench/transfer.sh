#!/bin/bash
# The directory transfer against the plain pipeline a user would type,
#   tar -chf - -C SRC . | ssh HOST "tar xpf - -C DEST"
# side by side over the test sshd, on (a) about 1 GiB in four large files and
# (b) 20,000 files of 4 KiB in 200 directories; and zembo's peak resident
# memory during (a). zembo's time is a whole `zembo --keep` run (work
# directory, transfer, helper, command), the pipeline's one cold ssh.
#
#   bench/transfer.sh [runs]      (default 3; needs a built tree and ~3 GiB in /tmp)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-3}
bench_start_sshd
host=127.0.0.2

big=$(mktemp -d /tmp/bench-big.XXXXXX)
many=$(mktemp -d /tmp/bench-many.XXXXXX)
dests=$(mktemp -d /tmp/bench-dest.XXXXXX)
trap 'rm -rf "$big" "$many" "$dests"; bench_stop_sshd' EXIT
for i in 1 2 3 4; do head -c 256M /dev/urandom >"$big/part$i"; done
for d in $(seq 200); do
  mkdir "$many/d$d"
  head -c $((100 * 4096)) /dev/urandom | split -b 4096 -d -a 3 - "$many/d$d/f"
done

# Runs zembo on $1 and prints "<ms> <peak KiB>", the peak read from
# VmHWM while it runs.
zembo_run() {
  python3 - "$1" "$host" <<'PY'
import subprocess, sys, time
src, host = sys.argv[1], sys.argv[2]
t0 = time.monotonic()
p = subprocess.Popen(["zembo", "--keep", "--dir", src, host, "--", "pwd"], stdout=subprocess.PIPE)
peak = 0
while p.poll() is None:
    try:
        for line in open(f"/proc/{p.pid}/status"):
            if line.startswith("VmHWM:"):
                peak = max(peak, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.02)
ms = int((time.monotonic() - t0) * 1000)
kept = p.stdout.read().decode().strip()
subprocess.run(["rm", "-rf", kept])
print(ms, peak)
PY
}

pipeline_run() {
  local dest t0 t1
  dest=$(mktemp -d "$dests/p.XXXXXX")
  t0=$(bench_now_ms)
  tar -chf - -C "$1" . | ssh -o ControlPath=none "$host" "tar xpf - -C '$dest'"
  t1=$(bench_now_ms)
  rm -rf "$dest"
  echo $((t1 - t0))
}

report() {
  local name=$1 src=$2 goal=$3 z=0 p=0 peak=0 ms kib
  for i in $(seq 1 "$runs"); do
    sync
    read -r ms kib < <(zembo_run "$src")
    z=$((z + ms))
    [ "$kib" -gt "$peak" ] && peak=$kib
    p=$((p + $(pipeline_run "$src")))
  done
  printf '%-34s zembo %6d ms   pipeline %6d ms   ratio %s (goal <= %s)\n' \
    "$name" $((z / runs)) $((p / runs)) "$(bench_ratio "$z" "$p")" "$goal"
  PEAK_KIB=$peak
}

echo "runs: $runs (interleaved)"
report "(a) 1 GiB in 4 files" "$big" 1.05
echo "    zembo peak resident memory during (a): $((PEAK_KIB / 1024)) MiB $((PEAK_KIB % 1024)) KiB (goal < 16 MiB)"
report "(b) 20,000 x 4 KiB in 200 dirs" "$many" 1.10
