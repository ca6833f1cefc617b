#!/bin/bash
# kestrane's time from its start to the start of parallel for an INI
# inventory of hosts without variables, against the same hosts with one
# variable each, side by side; with an older kestrane when one is given (one
# that asked "ansible-inventory --host" for every host without variables).
# A stand-in parallel on PATH notes the time it starts and exits at once.
#
#   bench/bare_hosts.sh [runs] [older-kestrane]   (default 3; hosts: BENCH_HOST_COUNTS="100 1000")
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-3}
older=${2:-}
counts=${BENCH_HOST_COUNTS:-100 1000}

work=$(mktemp -d /tmp/bench-bare-hosts.XXXXXX)
trap 'rm -rf "$work"' EXIT
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
: >"$ANSIBLE_CONFIG"

bench_parallel_standin "$work"

ns() { date +%s%N; }
# Milliseconds from now to the stand-in's start, for one kestrane and inventory.
to_parallel() {
  local t0
  rm -f "$work/parallel-start"
  t0=$(ns)
  ANSIBLE_INVENTORY=$2 "$1" all -- true >/dev/null 2>&1 || true
  echo $((($(cat "$work/parallel-start") - t0) / 1000000))
}

now=$(command -v kestrane)
echo "runs: $runs (interleaved); kestrane start to parallel start"
for n in $counts; do
  for i in $(seq 1 "$n"); do echo "h$i"; done >"$work/bare.ini"
  for i in $(seq 1 "$n"); do echo "h$i role=web"; done >"$work/one.ini"
  to_parallel "$now" "$work/bare.ini" >/dev/null  # warm the page cache
  bare=0 one=0 old=0
  for r in $(seq 1 "$runs"); do
    bare=$((bare + $(to_parallel "$now" "$work/bare.ini")))
    one=$((one + $(to_parallel "$now" "$work/one.ini")))
    [ -n "$older" ] && old=$((old + $(to_parallel "$older" "$work/bare.ini")))
  done
  echo "  $n hosts without variables             $((bare / runs)) ms"
  echo "  $n hosts with one variable each        $((one / runs)) ms"
  [ -n "$older" ] && echo "  $n hosts without variables, older      $((old / runs)) ms"
  echo "  without / with one variable:           $(bench_ratio "$bare" "$one")  (goal <= 1.1)"
  [ -n "$older" ] && echo "  older / now, without variables:        $(bench_ratio "$old" "$bare")"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
