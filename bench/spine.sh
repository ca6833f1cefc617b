#!/bin/bash
# One zembo run on a tiny directory against the same five ssh calls written by
# hand over one shared connection (the floor), and against one cold `ssh true`.
#
#   bench/spine.sh [runs]      (default 20; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-20}
bench_start_sshd
host=127.0.0.2

src=$(mktemp -d /tmp/bench-src.XXXXXX)
trap 'rm -rf "$src"; bench_stop_sshd' EXIT
printf '#!/bin/bash\necho "$1" >/dev/null\n' >"$src/job.sh"
echo data >"$src/notes.txt"
# The same decode helper zembo installs, and the same two forwarded values.
helper=$(cat <<'HELPER'
#!/bin/sh
if [ -z "$LC_ZEMBO_HOST" ]; then
    echo 'zembo: the host did not accept the forwarded LC_* variables (its sshd needs AcceptEnv LC_*); nothing was run' >&2
    exit 1
fi
for v in $(env | sed -n 's/^\(LC_[A-Za-z0-9_]*\)=_b64:.*$/\1/p'); do
    eval "val=\${$v}"
    export "$v=$(printf '%s' "${val#_b64:}" | tr -- '_-' '/+' | base64 -d)"
done
exec sh -c "$1"
HELPER
)
encode() { printf '_b64:%s' "$(printf '%s' "$1" | base64 -w0 | tr '+/' '-_')"; }

# The floor: what zembo does, as a user would write it by hand.
by_hand() {
  local ctl="$BENCH_DIR/ctl-$1" dir
  local opts=(-o BatchMode=yes -o ControlMaster=auto -o "ControlPath=$ctl" -o ControlPersist=60 -o "SendEnv=LC_*")
  dir=$(ssh "${opts[@]}" "$host" mktemp -d /tmp/zembo-XXXXXX)
  tar -chf - -C "$src" . | ssh "${opts[@]}" "$host" "tar xpf - -C '$dir'"
  printf '%s' "$helper" | ssh "${opts[@]}" "$host" "cat > $dir/.h && chmod +x $dir/.h"
  LC_ZEMBO_HOST=$(encode "$host") LC_ZEMBO_ARGS=$(encode x) \
    ssh "${opts[@]}" "$host" "cd $dir && $dir/.h 'bash ./job.sh x'"
  ssh "${opts[@]}" "$host" rm -rf "$dir"
}

zembo_total=0 hand_total=0 cold_total=0
for i in $(seq 1 "$runs"); do
  t0=$(bench_now_ms); zembo "$host" "$src/job.sh" x >/dev/null; t1=$(bench_now_ms)
  by_hand "$i" >/dev/null; t2=$(bench_now_ms)
  ssh -o ControlPath=none "$host" true; t3=$(bench_now_ms)
  zembo_total=$((zembo_total + t1 - t0))
  hand_total=$((hand_total + t2 - t1))
  cold_total=$((cold_total + t3 - t2))
done

echo "runs: $runs (interleaved)"
echo "zembo HOST ./script          $((zembo_total / runs)) ms"
echo "five ssh calls by hand       $((hand_total / runs)) ms"
echo "one cold ssh HOST true       $((cold_total / runs)) ms"
echo "zembo / by hand:             $(bench_ratio "$zembo_total" "$hand_total")  (goal <= 1.05)"
echo "zembo / cold ssh:            $(bench_ratio "$zembo_total" "$cold_total")"
