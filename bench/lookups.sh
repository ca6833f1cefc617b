#!/bin/bash
# kestrane's fixed cost before any host is reached: the time from its start to
# the start of parallel, against each of its two Ansible look-ups alone and
# both one after the other, and against an older kestrane when one is given.
# A stand-in parallel on PATH notes the time it starts and exits at once.
#
#   bench/lookups.sh [runs] [older-kestrane]     (default 10; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-10}
older=${2:-}
hosts=${BENCH_HOSTS:-50}

work=$(mktemp -d /tmp/bench-lookups.XXXXXX)
trap 'rm -rf "$work"' EXIT
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
: >"$ANSIBLE_CONFIG"
for i in $(seq 2 $((hosts + 1))); do echo "h$i ansible_host=127.0.0.$i"; done >"$work/hosts.ini"
export ANSIBLE_INVENTORY=$work/hosts.ini

bench_parallel_standin "$work"

ns() { date +%s%N; }
# Milliseconds from now to the stand-in's start, for one kestrane binary.
to_parallel() {
  local t0
  rm -f "$work/parallel-start"
  t0=$(ns)
  "$1" all -- true >/dev/null 2>&1 || true
  echo $((($(cat "$work/parallel-start") - t0) / 1000000))
}
ms_of() {
  local t0
  t0=$(ns)
  "$@" >/dev/null 2>&1
  echo $((($(ns) - t0) / 1000000))
}

now=$(command -v kestrane)
to_parallel "$now" >/dev/null  # warm the page cache
k=0 o=0 inv=0 pat=0 both=0
for r in $(seq 1 "$runs"); do
  k=$((k + $(to_parallel "$now")))
  [ -n "$older" ] && o=$((o + $(to_parallel "$older")))
  a=$(ms_of ansible-inventory --list)
  b=$(ms_of ansible all --list-hosts)
  inv=$((inv + a)) pat=$((pat + b)) both=$((both + a + b))
done
slower=$((inv > pat ? inv : pat))

echo "runs: $runs (interleaved), $hosts hosts in the inventory"
echo "  kestrane start to parallel start          $((k / runs)) ms"
[ -n "$older" ] && echo "  the same, older kestrane                  $((o / runs)) ms"
echo "  ansible-inventory --list alone            $((inv / runs)) ms"
echo "  ansible all --list-hosts alone            $((pat / runs)) ms"
echo "  the two one after the other               $((both / runs)) ms"
echo "  kestrane / slower look-up:                $(bench_ratio "$k" "$slower")  (goal <= 1.1)"
[ -n "$older" ] && echo "  kestrane / older kestrane:                $(bench_ratio "$k" "$o")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
