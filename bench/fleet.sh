#!/bin/bash
# A fleet run side by side on 10 to 250 loopback hosts, interleaved:
#   kestrane      `kestrane all -- true`, as many jobs at once as hosts (50 above 100)
#   floor         the same two Ansible look-ups at once, then parallel running
#                 by hand the ssh calls that zembo makes for `-- true`, one
#                 shared connection per host
#   ansible       `ansible all -m command -a true -f N`, its control masters
#                 ended after each run as zembo ends its own, files piped
# Each run goes through bench/peak.py: wall time, the CPU time of its whole
# process tree, and peaks of the tree's memory (PSS), processes and open
# descriptors on this machine (the control side). Then one zembo run taken
# apart: processes and CPU time on each side.
#
#   bench/fleet.sh [runs] [sizes...]     (default 3 runs; sizes 10 20 50 100 250)
#   BENCH_SIDES="kestrane floor" bench/fleet.sh ...     (some of the sides only)
#
# One sshd serves 16 loopback addresses; 16 of them serve up to 250 hosts.
# The limits in force are printed first: a fleet needs sshd's MaxStartups
# above the connections that one sshd sees starting at once, and an open-file
# limit above the peak of descriptors shown for the largest size.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 20 50 100 250)
max=0
for n in "${sizes[@]}"; do [ "$n" -gt "$max" ] && max=$n; done
[ "$max" -le 250 ] || { echo "at most 250 hosts" >&2; exit 2; }

export E2E_HOSTS=16
bench_start_sshd
port=$(cat "$BENCH_DIR/port")
peak="python3 $bench_top/bench/peak.py"

bench_more_sshd "$max"

work=$(mktemp -d /tmp/bench-fleet.XXXXXX)
cleanup() {
  end_masters "$work/cp"
  rm -rf "$work"
  bench_stop_sshd
}
end_masters() {
  local sock
  for sock in "$1"/*; do
    [ -S "$sock" ] && /usr/bin/ssh -o ControlPath="$sock" -O exit dummy >/dev/null 2>&1
  done
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_CONFIG=$work/ansible.cfg
export ANSIBLE_SSH_CONTROL_PATH_DIR=$work/cp
# The bench's sshd has no sftp: Ansible is told to pipe its files at once
# instead of trying sftp and scp first on every host.
printf '[defaults]\nhost_key_checking = False\ninterpreter_python = /usr/bin/python3\n[ssh_connection]\ntransfer_method = piped\n' >"$ANSIBLE_CONFIG"
mkdir -p "$work/cp"
cd "$work"

# The floor for one host: the three calls of `zembo HOST -- true` over one
# shared connection, with the same decode helper and forwarded value, and the
# connection ended at the end.
cat >"$work/floor-one" <<'FLOOR'
#!/bin/bash
host=$1 ctl=$FLOOR_DIR/ctl-$1 h=/tmp/.floor-decode-env-$$
opts=(-o BatchMode=yes -o ControlMaster=auto -o "ControlPath=$ctl" -o ControlPersist=60 -o "SendEnv=LC_*")
helper='#!/bin/sh
for v in $(env | sed -n '"'"'s/^\(LC_[A-Za-z0-9_]*\)=_b64:.*$/\1/p'"'"'); do
    eval "val=\${$v}"
    export "$v=$(printf '"'"'%s'"'"' "${val#_b64:}" | tr -- '"'"'_-'"'"' '"'"'/+'"'"' | base64 -d)"
done
exec sh -c "$1"'
printf '%s' "$helper" | ssh "${opts[@]}" "$host" "umask 077 && set -C && cat > $h && chmod +x $h"
LC_ZEMBO_HOST=_b64:$(printf '%s' "$host" | base64 -w0 | tr '+/' '-_') \
  ssh "${opts[@]}" "$host" "$h 'true'"
rc=$?
ssh "${opts[@]}" "$host" rm -f "$h"
/usr/bin/ssh -o ControlPath="$ctl" -O exit "$host" 2>/dev/null
exit $rc
FLOOR
chmod 755 "$work/floor-one"
export FLOOR_DIR=$work/cp

floor() {
  local jobs=$1 hosts
  ansible-inventory --list >/dev/null &
  hosts=$(ansible all --list-hosts | tail -n +2)
  wait
  # shellcheck disable=SC2086
  parallel --will-cite --tag -j "$jobs" "$work/floor-one" ::: $hosts
}
export -f floor
export work

inventory() {
  local i
  # A variable on each host, as in most inventories: a host without any is
  # missing from the list's hostvars and costs kestrane one --host look-up.
  for i in $(seq 2 $(($1 + 1))); do echo "127.0.0.$i ansible_host=127.0.0.$i"; done >"$work/hosts-$1.ini"
  export ANSIBLE_INVENTORY=$work/hosts-$1.ini
}

# kestrane's --jobs once it has one; else parallel's own option.
kestrane_jobs() {
  if kestrane --help 2>&1 | grep -q -- '--jobs'; then
    echo "kestrane --jobs $1 all -- true"
  else
    echo "env PARALLEL=-j$1 kestrane all -- true"
  fi
}

# One measured run: "<key>=<value> ..." from peak.py plus errors=<lines>.
# Every host answers with nothing (Ansible: its CHANGED line), so any other
# line of output is an error, but for parallel's warning that starting its
# jobs is slow on a busy machine; they are kept to be shown at the end.
measure() {
  local out="$work/out" ok=(-e '^$' -e '| CHANGED | rc=0 >>$')
  $peak --out "$work/peak" -- "$@" >"$out" 2>&1 || true
  end_masters "$work/cp"
  grep -v "${ok[@]}" "$out" | sed "s/^/$n $side: /" >>"$work/errors" || true
  ok+=(-e '^parallel: Warning: Starting [0-9]* processes took' -e '^parallel: Warning: Consider adjusting -j')
  echo "$(cat "$work/peak") errors=$(grep -cv "${ok[@]}" "$out" || true)"
}
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

echo "runs per size: $runs (interleaved); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "open-file limit (ulimit -n): $(ulimit -n); processes (ulimit -u): $(ulimit -u)"
echo "sshd: $BENCH_SERVERS servers of 16 addresses, $(grep MaxStartups "$BENCH_DIR/sshd_config")"
printf '%6s %-9s %8s %8s %9s %9s %6s %6s %6s\n' hosts side wall_ms ms/host cpu_ms pss_MB procs fds errors
for n in "${sizes[@]}"; do
  inventory "$n"
  jobs=$((n > 100 ? 50 : n))
  # shellcheck disable=SC2207
  kcmd=($(kestrane_jobs "$jobs"))
  "${kcmd[@]}" >/dev/null 2>&1 || true  # warm the page cache
  declare -A sum=()
  for r in $(seq 1 "$runs"); do
    for side in ${BENCH_SIDES:-kestrane floor ansible}; do
      case $side in
        kestrane) m=$(measure "${kcmd[@]}") ;;
        floor) m=$(measure bash -c "floor $jobs") ;;
        ansible) m=$(measure ansible all -m command -a true -f "$jobs") ;;
      esac
      for k in wall_ms cpu_ms peak_pss_kb peak_procs peak_fds errors; do
        v=$(field "$k" "$m")
        case $k in
          peak_*) [ "${v:-0}" -gt "${sum[$side.$k]:-0}" ] && sum[$side.$k]=$v ;;
          *) sum[$side.$k]=$((${sum[$side.$k]:-0} + ${v:-0})) ;;
        esac
      done
      [ "$(field status "$m")" = 0 ] || sum[$side.errors]=$((${sum[$side.errors]:-0} + 1))
      [ "$r" -eq "$runs" ] || continue
      # A side's row as soon as its last run is done.
      w=$((sum[$side.wall_ms] / runs))
      printf '%6s %-9s %8s %8s %9s %9s %6s %6s %6s\n' "$n" "$side" "$w" \
        "$(awk -v w="$w" -v n="$n" 'BEGIN { printf "%.1f", w / n }')" \
        $((sum[$side.cpu_ms] / runs)) \
        "$(awk -v k="${sum[$side.peak_pss_kb]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "${sum[$side.peak_procs]}" "${sum[$side.peak_fds]}" "${sum[$side.errors]}"
    done
  done
  echo "       kestrane / floor: $(bench_ratio "${sum[kestrane.wall_ms]:-0}" "${sum[floor.wall_ms]:-0}") (goal <= 1.15)" \
    " kestrane / ansible: $(bench_ratio "${sum[kestrane.wall_ms]:-0}" "${sum[ansible.wall_ms]:-0}") (goal < 1)" \
    " load: $(cut -d' ' -f1-3 /proc/loadavg)"
  unset sum
done

: >>"$work/errors"
if [ -s "$work/errors" ]; then
  echo "error lines ($(wc -l <"$work/errors")), the first ten:"
  head -n 10 "$work/errors" | sed 's/^/  /'
fi

# One `zembo HOST -- true` taken apart: the control side through peak.py and
# strace, the server side from the sshd that serves the host (its children's
# CPU time and an strace of the processes it starts).
sshd_pid=$(cat "$BENCH_DIR/sshd.pid")
sshd_cpu() { awk '{ print ($16 + $17) * 10 }' "/proc/$sshd_pid/stat"; }
zembo 127.0.0.2 -- true >/dev/null
c0=$(sshd_cpu)
$peak --interval 0.05 --out "$work/peak" -- zembo 127.0.0.2 -- true >/dev/null
m=$(cat "$work/peak")
c1=$(sshd_cpu)
strace -f -qq -e trace=execve -o "$work/control.log" zembo 127.0.0.2 -- true >/dev/null
strace -f -qq -e trace=execve -o "$work/server.log" -p "$sshd_pid" &
tracer=$!
sleep 1
zembo 127.0.0.2 -- true >/dev/null
sleep 1
kill "$tracer"
wait "$tracer" 2>/dev/null || true
# Programs an strace log saw started (failed look-ups along PATH left out).
started() { grep -v '= -1 ' "$1" | grep -c 'execve("'; }
programs() { grep -v '= -1 ' "$1" | grep -o 'execve("[^"]*"' | sed 's/execve("//; s/"$//; s|.*/||' | sort | uniq -c | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }'; }
echo "one zembo HOST -- true:"
echo "  control side: $(started "$work/control.log") programs started ($(programs "$work/control.log")); CPU $(field cpu_ms "$m") ms; wall $(field wall_ms "$m") ms"
echo "  server side:  $(started "$work/server.log") programs started ($(programs "$work/server.log")); CPU $((c1 - c0)) ms (sshd's reaped children)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
