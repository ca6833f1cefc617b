# Starts one sshd for all end-to-end test files and stops it at the end.

setup_suite() {
  local top
  top=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  export E2E_TOP=$top
  export E2E_BUILD=${ZEMBO_BUILD_DIR:-$top/build}
  export E2E_DIR
  E2E_DIR=$(mktemp -d /tmp/e2e-sshd.XXXXXX)
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  ls -d /tmp/.zembo-ctl-*/s >"$E2E_DIR/sockets-before" 2>/dev/null || true
  e2e_sshd_start "$E2E_DIR"
  export E2E_PORT
  E2E_PORT=$(cat "$E2E_DIR/port")
  export E2E_TEST_USER E2E_SUDO_PASS E2E_HOSTS
  export PATH="$E2E_DIR/bin:$E2E_BUILD/src/zembo:$E2E_BUILD/src/kestrane:$PATH"
}

teardown_suite() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_stop "$E2E_DIR"
  # Control masters of finished runs end by themselves after a minute; the
  # ones the tests opened are asked to end now, and their directories go. A
  # socket whose zembo is still running belongs to a live run (of another
  # suite on this machine, say). A run's directory is /tmp/.zembo-ctl-<pid>-XXXXXX.
  local sock pid
  for sock in /tmp/.zembo-ctl-*/s; do
    [ -S "$sock" ] || continue
    grep -qxF "$sock" "$E2E_DIR/sockets-before" && continue
    pid=${sock#/tmp/.zembo-ctl-}
    kill -0 "${pid%%-*}" 2>/dev/null && continue
    /usr/bin/ssh -o ControlPath="$sock" -O exit dummy >/dev/null 2>&1 || true
    rm -f "$sock"
    rmdir "${sock%/s}" 2>/dev/null || true
  done
  rm -rf "$E2E_DIR"
}
