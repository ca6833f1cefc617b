# shellcheck shell=bash disable=SC2154
# The fleet tools compared side by side, shared by bench/peers.sh (loopback
# hosts) and bench/netns_fleet.sh (hosts in namespaces behind a slow link):
#   pdsh       `pdsh -R ssh -f N -w HOSTS true`
#   pssh       `parallel-ssh -p N -h FILE true`
#   clush      `clush -f N -w HOSTS true`
#   parallel   `parallel -j N ssh {} true` (GNU parallel, the floor of kestrane's design)
#   kestrane   `kestrane --jobs N all -- true`
#   kestrane1  the same with --one-connection
#   ansible    `ansible all -m command -a true -f N`
# Every side reads the bench's ssh client configuration (-F; Ansible and
# kestrane through the bench's ssh wrapper, first on PATH) and nothing shares
# connections: Ansible's ssh arguments are set for its side alone to
# `-oControlMaster=no`, which replaces its own control master options (in
# ansible.cfg kestrane would read them too).
#
# The caller sets peer_work (a scratch directory), peer_cfg (the ssh client
# configuration), and may set peer_prefix (an array: the words that run each
# side, e.g. `ip netns exec NS`) and define peer_host_cpu_ms, which prints
# the hosts' CPU time so far in ms (their sshd listeners' reaped children).

declare -p peer_prefix >/dev/null 2>&1 || peer_prefix=()

# The sides installed here, in order; a peer that is not installed is left out.
# PEER_SIDES="parallel kestrane1" runs those alone.
peer_sides() {
  local s sides=""
  for s in ${PEER_SIDES:-pdsh pssh clush parallel kestrane kestrane1 ansible}; do
    case $s in
      pssh) command -v parallel-ssh >/dev/null || continue ;;
      pdsh | clush | ansible) command -v "$s" >/dev/null || continue ;;
    esac
    sides+="$s "
  done
  echo "$sides"
}

# peer_command SIDE N: the command of SIDE on the N hosts of
# $peer_work/hosts-N (one address a line).
peer_command() {
  local side=$1 n=$2 file=$peer_work/hosts-$2 list
  list=$(paste -sd, "$file")
  case $side in
    pdsh) echo "env PDSH_SSH_ARGS_APPEND=-F$peer_cfg pdsh -R ssh -f $n -w $list true" ;;
    pssh) echo "parallel-ssh -p $n -h $file -x -F$peer_cfg true" ;;
    clush) echo "clush -f $n -o -F$peer_cfg -w $list true" ;;
    parallel) echo "parallel --will-cite -j $n ssh {} true :::: $file" ;;
    kestrane) echo "kestrane --jobs $n all -- true" ;;
    kestrane1) echo "kestrane --jobs $n --one-connection all -- true" ;;
    ansible) echo "env ANSIBLE_SSH_ARGS=-oControlMaster=no ansible all -m command -a true -f $n" ;;
  esac
}

# peer_setup: Ansible's own files under $peer_work.
peer_setup() {
  export ANSIBLE_HOME=$peer_work/ansible ANSIBLE_LOCAL_TEMP=$peer_work/ansible/tmp
  export ANSIBLE_CONFIG=$peer_work/ansible.cfg
  printf '[defaults]\nhost_key_checking = False\ninterpreter_python = /usr/bin/python3\n[ssh_connection]\ntransfer_method = piped\n' \
    >"$ANSIBLE_CONFIG"
}

# peer_hosts N ADDRESS...: the host list and inventory of size N.
peer_hosts() {
  local n=$1
  shift
  printf '%s\n' "$@" >"$peer_work/hosts-$n"
  sed 's/.*/& ansible_host=&/' "$peer_work/hosts-$n" >"$peer_work/hosts-$n.ini"
}

peer_host_cpu_ms() { echo 0; }

peer_field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

# peer_series RUNS N: every side RUNS times on the N hosts, interleaved
# (one run of each side in turn), then a row per side: mean wall time, the
# control side's CPU a host (the run's process tree through bench/peak.py),
# the hosts' CPU a host, each side's ratios to pdsh and to parallel, and
# the runs that failed.
peer_series() {
  local runs=$1 n=$2 side m h0 h1 r
  local -A wall=() cpu=() host=() failed=()
  export ANSIBLE_INVENTORY=$peer_work/hosts-$n.ini
  for r in $(seq 1 "$runs"); do
    for side in $(peer_sides); do
      h0=$(peer_host_cpu_ms)
      # In the background and waited for, so that a signal's trap runs at
      # once rather than after the side's run.
      # shellcheck disable=SC2046
      "${peer_prefix[@]}" python3 "$bench_top/bench/peak.py" --out "$peer_work/peak" -- \
        $(peer_command "$side" "$n") >"$peer_work/out" 2>&1 &
      wait $! || true
      h1=$(peer_host_cpu_ms)
      m=$(cat "$peer_work/peak")
      wall[$side]=$((${wall[$side]:-0} + $(peer_field wall_ms "$m")))
      cpu[$side]=$((${cpu[$side]:-0} + $(peer_field cpu_ms "$m")))
      host[$side]=$((${host[$side]:-0} + h1 - h0))
      if [ "$(peer_field status "$m")" != 0 ]; then
        failed[$side]=$((${failed[$side]:-0} + 1))
        sed "s/^/  $n $side run $r: /" "$peer_work/out" | head -n 3 >>"$peer_work/errors"
      fi
    done
  done
  for side in $(peer_sides); do
    printf '%6s %-10s %8d %6s %6s %10s %6s %6s %11s %6s\n' "$n" "$side" $((wall[$side] / runs)) \
      "$(bench_ratio "${wall[$side]}" "${wall[pdsh]:-0}")" "$(bench_ratio "${wall[$side]}" "${wall[parallel]:-0}")" \
      "$(awk -v c="${cpu[$side]}" -v r="$runs" -v n="$n" 'BEGIN { printf "%.1f", c / r / n }')" \
      "$(bench_ratio "${cpu[$side]}" "${cpu[pdsh]:-0}")" "$(bench_ratio "${cpu[$side]}" "${cpu[parallel]:-0}")" \
      "$(awk -v c="${host[$side]}" -v r="$runs" -v n="$n" 'BEGIN { printf "%.1f", c / r / n }')" \
      "${failed[$side]:-0}"
  done
}

peer_header() {
  printf '%6s %-10s %8s %6s %6s %10s %6s %6s %11s %6s\n' hosts side wall_ms /pdsh /par \
    cpu_ms/host /pdsh /par host_ms/host failed
}

# peer_errors: the first lines of the failed runs, if any.
peer_errors() {
  [ -s "$peer_work/errors" ] || return 0
  echo "failed runs, their first lines:"
  head -n 20 "$peer_work/errors"
}
