#!/bin/bash
# A fleet run side by side on 10 and 20 loopback hosts: `kestrane all -- true`
# (PARALLEL="-j 20"), Ansible's ad-hoc `ansible all -m command -a true -f 20`,
# and parallel-ssh when it is installed; then the time kestrane spends outside
# ansible-inventory, ansible and parallel (needs strace).
#
#   bench/fleet.sh [runs]      (default 3; needs a built tree)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-3}
bench_start_sshd

# sshd listens on at most 16 addresses: a second one, same port, host key and
# client key, serves 127.0.0.14 .. 127.0.0.21.
second_sshd() {
  local i
  {
    grep -v -e '^ListenAddress' -e '^PidFile' "$BENCH_DIR/sshd_config"
    echo "PidFile $BENCH_DIR/sshd2.pid"
    for i in $(seq 14 21); do echo "ListenAddress 127.0.0.$i"; done
  } >"$BENCH_DIR/sshd2_config"
  for i in $(seq 14 21); do
    echo "[127.0.0.$i]:$(cat "$BENCH_DIR/port") $(cut -d' ' -f1,2 "$BENCH_DIR/host_key.pub")"
  done >>"$BENCH_DIR/known_hosts"
  /usr/sbin/sshd -f "$BENCH_DIR/sshd2_config" -E "$BENCH_DIR/sshd2.log"
  for i in $(seq 1 50); do
    [ -s "$BENCH_DIR/sshd2.pid" ] && return 0
    sleep 0.1
  done
  return 1
}
second_sshd

work=$(mktemp -d /tmp/bench-fleet.XXXXXX)
cleanup() {
  [ -s "$BENCH_DIR/sshd2.pid" ] && kill "$(cat "$BENCH_DIR/sshd2.pid")" 2>/dev/null
  rm -rf "$work"
  bench_stop_sshd
}
trap cleanup EXIT
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
printf '[defaults]\nhost_key_checking = False\ninterpreter_python = /usr/bin/python3\n' >"$ANSIBLE_CONFIG"
export PARALLEL="-j 20"
cd "$work"

inventory() {
  local i
  for i in $(seq 2 $(($1 + 1))); do echo "h$i ansible_host=127.0.0.$i"; done >"$work/hosts-$1.ini"
  export ANSIBLE_INVENTORY=$work/hosts-$1.ini
}

# kestrane's own time: from its exec to its first child, from each child's
# end to the next start, and from the last end to its exit, read from an
# strace log of its process-control calls (children are not traced).
own_ms() {
  # strace stamps a call when it starts, so a blocking wait4 is stamped before
  # the child ends; the SIGCHLD line that follows it marks the end instead.
  awk '/ execve\(/ { last = $1 } / clone3?\(|vfork\(/ { own += $1 - last }
       / wait4\(|--- SIGCHLD/ { last = $1 } /\+\+\+ exited/ { own += $1 - last }
       END { printf "%.1f", own * 1000 }' "$1"
}

ms_of() { local t0 t1; t0=$(bench_now_ms); "$@" >/dev/null 2>&1; t1=$(bench_now_ms); echo $((t1 - t0)); }

echo "runs per size: $runs (interleaved)"
for n in 10 20; do
  inventory "$n"
  kestrane all -- true >/dev/null 2>&1  # warm the page cache
  k_total=0 a_total=0 p_total=0 over_total=0 cpu_total=0
  for r in $(seq 1 "$runs"); do
    k_total=$((k_total + $(ms_of kestrane all -- true)))
    a_total=$((a_total + $(ms_of ansible all -m command -a true -f 20)))
    if command -v parallel-ssh >/dev/null; then
      seq 2 $((n + 1)) | sed 's/^/127.0.0./' >"$work/pssh-hosts"
      p_total=$((p_total + $(ms_of parallel-ssh -p 20 -h "$work/pssh-hosts" true)))
    fi
    strace -ttt -e trace=process -o "$work/strace.log" kestrane all -- true >/dev/null 2>&1
    over_total=$(awk -v a="$over_total" -v b="$(own_ms "$work/strace.log")" 'BEGIN { print a + b }')
    if command -v perf >/dev/null; then
      perf stat -i -x, -e task-clock -o "$work/perf.txt" kestrane all -- true >/dev/null 2>&1
      cpu_total=$(awk -F, -v a="$cpu_total" '/task-clock/ { a += $1 } END { print a }' "$work/perf.txt")
    fi
  done
  echo "hosts: $n"
  echo "  kestrane all -- true                     $((k_total / runs)) ms"
  echo "  ansible all -m command -a true -f 20     $((a_total / runs)) ms"
  if command -v parallel-ssh >/dev/null; then
    echo "  parallel-ssh -p 20 true                  $((p_total / runs)) ms"
  else
    echo "  parallel-ssh                             not installed"
  fi
  echo "  kestrane / ansible:                      $(bench_ratio "$k_total" "$a_total")  (goal < 1)"
  echo "  kestrane outside Ansible and parallel:   $(awk -v t="$over_total" -v r="$runs" 'BEGIN { printf "%.1f", t / r }') ms  (goal < 10)"
  if command -v perf >/dev/null; then
    echo "  kestrane's own CPU time (perf, no children): $(awk -v t="$cpu_total" -v r="$runs" 'BEGIN { printf "%.1f", t / r }') ms"
  fi
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
