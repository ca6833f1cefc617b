# Helpers for the tests of interrupted fleet runs. Load with `load lib/interrupt`
# after lib/kestrane. Each run of job/run.sh notes "PID WORKDIR" of its far
# side in marks/TARGET; a zembo wrapper may note "PID TARGET" in zembo.pids.

# A job/run.sh that notes its far side in $K_DIR/marks and waits far longer than any test.
write_marking_job() {
  mkdir -p job "$K_DIR/marks"
  chmod 777 "$K_DIR/marks"
  printf 'echo "$$ $PWD" >%q/marks/"$LC_ZEMBO_HOST"\nsleep 300\n' "$K_DIR" >job/run.sh
  echo secret >job/data.txt
}

# Ends what a failed test left running on the far side.
kill_marked() {
  local mark
  for mark in "$K_DIR"/marks/*; do
    [ -f "$mark" ] && kill "$(cut -d' ' -f1 "$mark")" 2>/dev/null || true
  done
}

# Runs kestrane with the arguments on a terminal of its own (script) in the
# background, with SIGINT and SIGQUIT as a terminal's shell leaves them (a background job of
# this shell would ignore it); fd 7 is the terminal's keyboard.
on_terminal() {
  mkfifo keys
  env --default-signal=INT,QUIT script -qe -c "$(printf '%q ' kestrane "$@")" typescript <keys >/dev/null &
  TERM_PID=$!
  exec 7>keys
}

# Waits (at most 60 s) until $1 runs have noted themselves.
wait_for_marks() {
  local i
  for i in $(seq 1 300); do
    [ "$(ls marks | wc -l)" -ge "$1" ] && return 0
    sleep 0.2
  done
  echo "only $(ls marks | wc -l) of $1 runs started" >&2
  return 1
}

# Ends the terminal's run with Ctrl-C and gives the status kestrane ended with.
ctrl_c() {
  printf '\003' >&7
  local i
  for i in $(seq 1 600); do
    kill -0 "$TERM_PID" 2>/dev/null || break
    sleep 0.1
  done
  exec 7>&-
  wait "$TERM_PID"
}

# Nothing of the runs is left: the far-side commands and their work
# directories, the control directories and masters of every zembo, the
# scratch directory.
nothing_left() {
  local mark pid dir
  for mark in marks/*; do
    read -r pid dir <"$mark"
    ! kill -0 "$pid" 2>/dev/null || { echo "far-side command of $mark still runs" >&2; return 1; }
    [ ! -e "$dir" ] || { echo "work directory $dir of $mark is still there" >&2; return 1; }
  done
  for pid in $(cut -d' ' -f1 zembo.pids 2>/dev/null); do
    [ -z "$(ls -d /tmp/.zembo-ctl-"$pid"-* 2>/dev/null)" ] || { echo "control directory of $pid" >&2; return 1; }
    # A master gone to the background names itself by its socket.
    ! timeout 5 bash -c 'while pgrep -f "^ssh: /tmp/\.zembo-ctl-$1-[A-Za-z0-9]{6}/s \[mux\]" >/dev/null; do sleep 0.2; done; false' _ "$pid" ||
      { echo "the master of $pid still runs" >&2; return 1; }
  done
  [ -z "$(ls -A "$TMPDIR")" ] || { ls -lA "$TMPDIR" >&2; return 1; }
}

# The typescript without carriage returns, colours and the terminal's echo of Ctrl-C.
plain_typescript() { tr -d '\r' <typescript | sed 's/\x1b\[[0-9;]*m//g; s/^^C//'; }

# Its summary rows: "TARGET OUTCOME".
# A row names the inventory name with the target beside it: the target counts here.
summary_rows() {
  plain_typescript | sed -E 's/^[^ ]+ \((127\.0\.0\.[0-9]+)\)/\1/' |
    grep -E '^127\.0\.0\.[0-9]+ +[a-z-]+' | awk '{print $1, $2}' | sort
}
