# Helpers of the reliability tests (tests/e2e/reliability_*.bats): bounded
# waiting, the processes that belong to one zembo run, and a private sshd that
# a test may stop without touching the suite's shared one.

# Retries "$@" every 0.1 s until it succeeds or $1 seconds have passed.
rel_wait_until() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# True once process $1 has ended (gone, or a zombie waiting for `wait`).
rel_ended() { [ ! -r "/proc/$1/stat" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# The live processes of the zembo run with pid $1: zembo itself and every ssh
# client (the shared master included) that uses the run's control socket.
rel_run_processes() {
  local pid=$1
  rel_ended "$pid" || echo "$pid"
  pgrep -f -- "ControlPath=/tmp/\.zembo-ctl-$pid-[A-Za-z0-9]{6}/s( |$)" || true
  # A master in the background names itself by its socket.
  pgrep -f -- "^ssh: /tmp/\.zembo-ctl-$pid-[A-Za-z0-9]{6}/s \[mux\]" || true
}

# True when nothing of run $1 is left: no process and no control directory.
rel_run_gone() {
  [ -z "$(rel_run_processes "$1")" ] && [ -z "$(ls -d "/tmp/.zembo-ctl-$1"-* 2>/dev/null)" ]
}

# Starts a private sshd below directory $1 (same addresses, new port) and
# puts its logging ssh wrapper first on PATH.
rel_private_sshd() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_start "$1"
  export PATH="$1/bin:$PATH"
}

# The private sshd's listener and all its descendants (the per-connection
# processes and what they run), parents first.
rel_sshd_tree() {
  local queue all=() p n=0
  queue=("$(cat "$1/sshd.pid")")
  while [ ${#queue[@]} -gt 0 ] && [ $n -lt 500 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    all+=("$p")
    # shellcheck disable=SC2207
    queue+=($(pgrep -P "$p" || true))
    n=$((n + 1))
  done
  echo "${all[@]}"
}

# Stops the private sshd of directory $1 as a host going down would: the
# listener and every connection it serves, with what they run, are sent
# SIGTERM together; whatever is still there a second later gets SIGKILL.
rel_stop_sshd() {
  local pids p
  pids=$(rel_sshd_tree "$1")
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for p in $pids; do rel_wait_until 1 rel_ended "$p" || kill -KILL "$p" 2>/dev/null || true; done
  rm -f "$1/sshd.pid"
}
