# Shared by the benchmarks: a private sshd on loopback (the test suite's
# fixture), more of them for fleets beyond its 16 addresses, a stand-in
# parallel that notes when it started, a clock and the figures of a series.

bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=${ZEMBO_BUILD_DIR:-$bench_top/build}

bench_start_sshd() {
  BENCH_DIR=$(mktemp -d /tmp/bench-sshd.XXXXXX)
  # shellcheck source=../tests/e2e/lib/sshd.bash
  source "$bench_top/tests/e2e/lib/sshd.bash"
  e2e_sshd_start "$BENCH_DIR" >/dev/null
  export PATH="$BENCH_DIR/bin:$bench_build/src/zembo:$bench_build/src/kestrane:$PATH"
  trap bench_stop_sshd EXIT
}

bench_stop_sshd() {
  # zembo ends its own connections; the hand-written floor's are ended here.
  local sock
  for sock in "$BENCH_DIR"/ctl-*; do
    [ -S "$sock" ] || continue
    /usr/bin/ssh -o ControlPath="$sock" -O exit dummy >/dev/null 2>&1 || true
  done
  bench_stop_more_sshd
  e2e_sshd_stop "$BENCH_DIR"
  rm -rf "$BENCH_DIR"
}

# bench_more_sshd HOSTS: after bench_start_sshd, enough sshds beside it on the
# same port that 127.0.0.2 .. 127.0.0.(HOSTS+1) all answer. The first serves
# 127.0.0.2 .. 127.0.0.17; sshd k serves the next 16. Sets BENCH_SERVERS.
bench_more_sshd() {
  local hosts=$1 port k first last i
  port=$(cat "$BENCH_DIR/port")
  BENCH_SERVERS=1
  while [ $((2 + 16 * BENCH_SERVERS)) -le $((hosts + 1)) ]; do
    k=$BENCH_SERVERS first=$((2 + 16 * BENCH_SERVERS))
    last=$((first + 15 > hosts + 1 ? hosts + 1 : first + 15))
    {
      grep -v -e '^ListenAddress' -e '^PidFile' "$BENCH_DIR/sshd_config"
      echo "PidFile $BENCH_DIR/sshd$k.pid"
      for i in $(seq "$first" "$last"); do echo "ListenAddress 127.0.0.$i"; done
    } >"$BENCH_DIR/sshd${k}_config"
    for i in $(seq "$first" "$last"); do
      echo "[127.0.0.$i]:$port $(cut -d' ' -f1,2 "$BENCH_DIR/host_key.pub")"
    done >>"$BENCH_DIR/known_hosts"
    /usr/sbin/sshd -f "$BENCH_DIR/sshd${k}_config" -E "$BENCH_DIR/sshd$k.log"
    BENCH_SERVERS=$((BENCH_SERVERS + 1))
    for i in $(seq 1 50); do
      [ -s "$BENCH_DIR/sshd$k.pid" ] && break
      sleep 0.1
    done
    [ -s "$BENCH_DIR/sshd$k.pid" ] || return 1
  done
}

bench_stop_more_sshd() {
  local k
  for k in $(seq 1 $((${BENCH_SERVERS:-1} - 1))); do
    [ -s "$BENCH_DIR/sshd$k.pid" ] && kill "$(cat "$BENCH_DIR/sshd$k.pid")" 2>/dev/null
  done
  BENCH_SERVERS=1
  return 0
}

# bench_parallel_standin DIR: a parallel first on PATH that writes the time
# it started (ns) to DIR/parallel-start and reads its input away.
bench_parallel_standin() {
  mkdir "$1/bin"
  cat >"$1/bin/parallel" <<STANDIN
#!/bin/sh
date +%s%N >"$1/parallel-start"
cat >/dev/null
STANDIN
  chmod 755 "$1/bin/parallel"
  export PATH="$1/bin:$bench_build/src/kestrane:$PATH"
}

# bench_stats N...: "mean min median max" of the numbers.
bench_stats() {
  printf '%s\n' "$@" | sort -n |
    awk '{ v[NR] = $1; s += $1 } END { printf "%d %d %d %d", s / NR, v[1], v[int((NR + 1) / 2)], v[NR] }'
}

bench_now_ms() { echo $(($(date +%s%N) / 1000000)); }

# bench_ratio A B: A/B with two decimals.
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
