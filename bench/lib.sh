# Shared by the benchmarks: a private sshd on loopback (the test suite's
# fixture) and a clock.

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
  e2e_sshd_stop "$BENCH_DIR"
  rm -rf "$BENCH_DIR"
}

bench_now_ms() { echo $(($(date +%s%N) / 1000000)); }

# bench_ratio A B: A/B with two decimals.
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
