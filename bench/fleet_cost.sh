#!/bin/bash
# Where the control side's CPU goes a host on N loopback hosts, `true` on
# each, the sides interleaved:
#   parallel    `parallel -j N ssh {} true` (GNU parallel, the floor of kestrane's design)
#   kestrane1   `kestrane --jobs N --one-connection all -- true`
#   kestrane    `kestrane --jobs N all -- true`
# and, with BENCH_SIDES, GNU parallel's own cost and that of kestrane's options:
#   pjobs       `parallel -j N true`: parallel's job start alone, no ssh
#   ptag        `parallel --tag -j N ssh {} true`
#   pline       `parallel --line-buffer -j N ssh {} true`
#   pungroup    `parallel -u -j N ssh {} true`
#   pnoshell    the floor with PARALLEL_SHELL=/bin/sh (dash) for the job line
#   pzembo1     kestrane1's job line under parallel without kestrane: no look-ups
#   k1-perhost  kestrane1 on an inventory that gives every host its port, so
#               that each job has a line of its own (the per-host form)
#   k1-live, k1-outdir, k1-gather, k1-json, k1-junit, k1-progress
#               kestrane1 with --live, --output-dir, --gather, --json, --junit, --progress
#
# Each run goes through bench/exit_times.py, which takes the kernel's exit
# statistics of every process in the run's tree (the hosts' sshd is not in
# it): the scheduler's CPU time of each process, summed by the name of the
# program it ended as (a shell that execs a program counts as that program;
# parallel's job line and the ssh stand-in below exec). One untimed run of
# each side under `strace -f -e trace=execve` counts the programs started.
# The table: processes and programs a host, CPU a host in all and by
# program (medians over the runs), and the ratio to `parallel`.
#
# ssh is a compiled stand-in that adds the bench's `-F` and execs the real
# client, so that a side pays for ssh what it would on a user's machine (the
# test suite's logging wrapper is a shell script, a program more per call).
#
# With BENCH_BEFORE=DIR (a directory with another build's zembo and
# kestrane) the sides before-kestrane and before-kestrane1 run those, to
# compare a change with the build before it.
#
#   bench/fleet_cost.sh [runs] [hosts]          (default 5 runs, 20 hosts)
#   BENCH_SIDES="parallel pjobs pline" bench/fleet_cost.sh 5 20
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-5}
hosts=${2:-20}
sides=${BENCH_SIDES:-parallel kestrane1 kestrane}
export E2E_HOSTS=16
bench_start_sshd
bench_more_sshd "$hosts"
work=$(mktemp -d /tmp/bench-fleetcost.XXXXXX)
trap 'rm -rf "$work"; bench_stop_sshd' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cfg=$BENCH_DIR/ssh_config

# The ssh stand-in, first on PATH.
mkdir "$work/bin"
cat >"$work/ssh.c" <<C
#include <unistd.h>
int main(int argc, char** argv) {
  char* args[argc + 3];
  args[0] = "ssh";
  args[1] = "-F";
  args[2] = "$cfg";
  for (int i = 1; i <= argc; ++i) args[i + 2] = argv[i];
  execv("/usr/bin/ssh", args);
  return 255;
}
C
cc -O2 -static -o "$work/bin/ssh" "$work/ssh.c" 2>/dev/null || cc -O2 -o "$work/bin/ssh" "$work/ssh.c"
export PATH="$work/bin:$PATH"

seq 2 $((hosts + 1)) | sed 's/^/127.0.0./' >"$work/hosts"
sed 's/.*/& ansible_host=&/' "$work/hosts" >"$work/hosts.ini"
sed "s/.*/& ansible_host=& ansible_port=$(cat "$BENCH_DIR/port")/" "$work/hosts" >"$work/hosts-port.ini"
export ANSIBLE_INVENTORY=$work/hosts.ini ANSIBLE_HOME=$work/ansible
cd "$work"
times="python3 $bench_top/bench/exit_times.py"
n=$hosts

side_command() {
  local k1="kestrane --jobs $n --one-connection"
  case $1 in
    parallel) echo "parallel --will-cite -j $n ssh {} true :::: $work/hosts" ;;
    pjobs) echo "parallel --will-cite -j $n true :::: $work/hosts" ;;
    ptag) echo "parallel --will-cite --tag -j $n ssh {} true :::: $work/hosts" ;;
    pline) echo "parallel --will-cite --line-buffer -j $n ssh {} true :::: $work/hosts" ;;
    pungroup) echo "parallel --will-cite -u -j $n ssh {} true :::: $work/hosts" ;;
    pnoshell) echo "env PARALLEL_SHELL=/bin/sh parallel --will-cite -j $n ssh {} true :::: $work/hosts" ;;
    pzembo1) echo "parallel --will-cite -j $n --tag zembo --one-connection {} -- true :::: $work/hosts" ;;
    kestrane) echo "kestrane --jobs $n all -- true" ;;
    before-kestrane) echo "env PATH=$BENCH_BEFORE:$PATH kestrane --jobs $n all -- true" ;;
    before-kestrane1) echo "env PATH=$BENCH_BEFORE:$PATH $k1 all -- true" ;;
    kestrane1) echo "$k1 all -- true" ;;
    k1-perhost) echo "env ANSIBLE_INVENTORY=$work/hosts-port.ini $k1 all -- true" ;;
    k1-live) echo "kestrane --jobs $n --live --one-connection all -- true" ;;
    k1-outdir) echo "kestrane --jobs $n --output-dir $work/outdir --one-connection all -- true" ;;
    k1-gather) echo "kestrane --jobs $n --gather --one-connection all -- true" ;;
    k1-json) echo "kestrane --jobs $n --json --one-connection all -- true" ;;
    k1-junit) echo "kestrane --jobs $n --junit $work/junit.xml --one-connection all -- true" ;;
    k1-progress) echo "kestrane --jobs $n --progress --one-connection all -- true" ;;
    *) echo "unknown side $1" >&2; return 1 ;;
  esac
}

# A run's records to "total_us procs" and "comm us count" lines.
summarize() {
  awk '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
         us[f["comm"]] += f["cpu_us"]; c[f["comm"]]++; t += f["cpu_us"]; p++ }
       END { print "total", t, p; for (k in us) print k, us[k], c[k] }' "$1"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }

echo "hosts: $n; runs per side: $runs (interleaved); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Warm the page cache and Ansible's caches.
for side in $sides; do
  # shellcheck disable=SC2046
  $(side_command "$side") >/dev/null 2>&1 || true
  rm -rf "$work/outdir"
done
for r in $(seq 1 "$runs"); do
  for side in $sides; do
    # shellcheck disable=SC2046
    if ! $times --out "$work/rec" -- $(side_command "$side") >"$work/out" 2>&1; then
      echo "run $r of $side failed:" >&2
      head -n 5 "$work/out" >&2
    fi
    summarize "$work/rec" >"$work/sum.$side.$r"
    rm -rf "$work/outdir"
  done
done

# Programs started: successful execve calls by program name.
for side in $sides; do
  # shellcheck disable=SC2046
  strace -f -qq -z -e trace=execve -o "$work/exec.$side" $(side_command "$side") >/dev/null 2>&1 || true
  rm -rf "$work/outdir"
  grep -o 'execve("[^"]*"' "$work/exec.$side" | sed 's/execve("//; s/"$//; s|.*/||' |
    sort | uniq -c >"$work/execs.$side"
done

per_host() { awk -v v="$1" -v n="$n" 'BEGIN { printf "%.1f", v / n }'; }
printf '%-12s %9s %9s %11s %9s\n' side procs/host execs/host cpu_ms/host /parallel
declare -A total=()
for side in $sides; do
  total[$side]=$(cat "$work"/sum."$side".* | awk '$1 == "total" { print $2 }' | median)
done
for side in $sides; do
  procs=$(cat "$work"/sum."$side".* | awk '$1 == "total" { print $3 }' | median)
  execs=$(awk '{ s += $1 } END { print s + 0 }' "$work/execs.$side")
  printf '%-12s %9s %9s %11s %9s\n' "$side" "$(per_host "$procs")" "$(per_host "$execs")" \
    "$(per_host $((total[$side] / 1000)))" "$(bench_ratio "${total[$side]}" "${total[parallel]:-0}")"
done
echo
echo "CPU a host by program, ms (median over the runs; processes a host in brackets):"
for side in $sides; do
  line=""
  for comm in $(cat "$work"/sum."$side".* | awk '$1 != "total" { print $1 }' | sort -u); do
    us=$(cat "$work"/sum."$side".* | awk -v c="$comm" '$1 == c { print $2 }' | median)
    cnt=$(cat "$work"/sum."$side".* | awk -v c="$comm" '$1 == c { print $3 }' | median)
    line+="$(printf '%s %s [%s]' "$comm" "$(per_host $((us / 1000)))" "$(per_host "$cnt")")"$'\t'
  done
  printf '  %-11s %s\n' "$side" "$(tr '\t' '\n' <<<"$line" | sort -t' ' -k2 -rn | paste -sd, | sed 's/,/, /g')"
done
echo
echo "programs started a host (execve):"
for side in $sides; do
  printf '  %-11s %s\n' "$side" "$(awk -v n="$n" '{ printf "%s%s %.2f", (NR > 1 ? ", " : ""), $2, $1 / n }' "$work/execs.$side")"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
