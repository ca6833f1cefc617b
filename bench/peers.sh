#!/bin/bash
# Fleet tools side by side on N loopback hosts, `true` on each, interleaved:
#   pdsh       `pdsh -R ssh -f N -w HOSTS true`
#   pssh       `parallel-ssh -p N -h FILE true`
#   clush      `clush -f N -w HOSTS true`
#   parallel   `parallel -j N ssh {} true` (GNU parallel, the floor of kestrane's design)
#   kestrane   `kestrane --jobs N all -- true`
#   kestrane1  the same with --one-connection
#   ansible    `ansible all -m command -a true -f N`
# Each through bench/peak.py: wall time and the CPU time of the control
# side's process tree (the hosts' sshd is not in it), then each side's ratio
# to pdsh and to parallel. A peer that is not installed is left out.
#
#   bench/peers.sh [runs] [sizes...]     (default 3 runs; sizes 20 100)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20 100)
max=0
for n in "${sizes[@]}"; do [ "$n" -gt "$max" ] && max=$n; done
export E2E_HOSTS=16
bench_start_sshd
bench_more_sshd "$max"
work=$(mktemp -d /tmp/bench-peers.XXXXXX)
trap 'rm -rf "$work"; bench_stop_sshd' EXIT
cfg=$BENCH_DIR/ssh_config
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
printf '[defaults]\nhost_key_checking = False\ninterpreter_python = /usr/bin/python3\n[ssh_connection]\ntransfer_method = piped\nssh_args = -F %s\n' "$cfg" >"$ANSIBLE_CONFIG"
cd "$work"
peak="python3 $bench_top/bench/peak.py"

side_command() {
  local side=$1 n=$2 list=$3
  case $side in
    pdsh) echo "env PDSH_SSH_ARGS_APPEND=-F$cfg pdsh -R ssh -f $n -w $list true" ;;
    pssh) echo "parallel-ssh -p $n -h $work/hosts-$n -x -F$cfg true" ;;
    clush) echo "clush -f $n -o -F$cfg -w $list true" ;;
    parallel) echo "parallel --will-cite -j $n ssh {} true :::: $work/hosts-$n" ;;
    kestrane) echo "kestrane --jobs $n all -- true" ;;
    kestrane1) echo "kestrane --jobs $n --one-connection all -- true" ;;
    ansible) echo "ansible all -m command -a true -f $n" ;;
  esac
}
sides=""
for s in pdsh pssh clush parallel kestrane kestrane1 ansible; do
  case $s in
    pssh) command -v parallel-ssh >/dev/null || continue ;;
    pdsh | clush | ansible) command -v "$s" >/dev/null || continue ;;
  esac
  sides+="$s "
done
printf '%6s %-10s %8s %10s %9s %9s\n' hosts side wall_ms cpu_ms/host /pdsh /parallel
for n in "${sizes[@]}"; do
  seq 2 $((n + 1)) | sed 's/^/127.0.0./' >"$work/hosts-$n"
  list=$(paste -sd, "$work/hosts-$n")
  sed 's/.*/& ansible_host=&/' "$work/hosts-$n" >"$work/hosts-$n.ini"
  export ANSIBLE_INVENTORY=$work/hosts-$n.ini
  declare -A wall=() cpu=()
  for _ in $(seq 1 "$runs"); do
    for side in $sides; do
      # shellcheck disable=SC2046
      $peak --out "$work/peak" -- $(side_command "$side" "$n" "$list") >/dev/null 2>&1 || true
      m=$(cat "$work/peak")
      wall[$side]=$((${wall[$side]:-0} + $(sed 's/.*wall_ms=\([0-9]*\).*/\1/' <<<"$m")))
      cpu[$side]=$((${cpu[$side]:-0} + $(sed 's/.*cpu_ms=\([0-9]*\).*/\1/' <<<"$m")))
    done
  done
  for side in $sides; do
    printf '%6s %-10s %8d %10s %9s %9s\n' "$n" "$side" $((wall[$side] / runs)) \
      "$(awk -v c="${cpu[$side]}" -v r="$runs" -v n="$n" 'BEGIN { printf "%.1f", c / r / n }')" \
      "$(bench_ratio "${cpu[$side]}" "${cpu[pdsh]:-0}")" "$(bench_ratio "${cpu[$side]}" "${cpu[parallel]:-0}")"
  done
  unset wall cpu
done
