#!/usr/bin/env bats
# What a fleet run leaves on the disks of this machine: the files of
# --output-dir where another user may plant links, the store of --gather
# under a host that writes without end, and the become passwords after
# kestrane is killed. Real sshd, parallel, sudo and Ansible programs.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  cat >hosts.yml <<'YAML'
all:
  hosts:
    web: {ansible_host: 127.0.0.2}
    db: {ansible_host: 127.0.0.3}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
}

teardown() {
  [ -n "${PLANTER:-}" ] && kill "$PLANTER" 2>/dev/null && wait "$PLANTER" 2>/dev/null
  [ -n "${SHARED:-}" ] && rm -rf "$SHARED"
  true
}

# Another user's directory open to all ($SHARED/out, nobody's, 0777), with
# nobody planting, every millisecond for at most 120 s, links named as the
# hosts' files to a root file and, in place of any directory made there, a
# link to a root directory (both $K_DIR/victim*).
start_planter() {
  SHARED=$(mktemp -d /tmp/outdir-e2e.XXXXXX)
  chmod 755 "$SHARED"
  mkdir "$SHARED/out"
  chown nobody:nogroup "$SHARED/out"
  chmod 0777 "$SHARED/out"
  printf 'root only\n' >"$K_DIR/victim"
  chmod 600 "$K_DIR/victim"
  mkdir -m 700 "$K_DIR/victims"
  printf 'keep\n' >"$K_DIR/victims/web.out"
  cat >"$SHARED/planter.py" <<'PY'
import os, sys, time
out, victim, victims, ready = sys.argv[1:5]
names = [h + s for h in ("web", "db") for s in (".out", ".err")]
deadline = time.time() + 120
n = 0
while time.time() < deadline:
    for name in names:
        for d in (out, os.path.join(out, "made")):
            p = os.path.join(d, name)
            try:
                os.unlink(p)
            except OSError:
                pass
            try:
                os.symlink(victim, p)
            except OSError:
                pass
    made = os.path.join(out, "made")
    if os.path.isdir(made) and not os.path.islink(made):
        n += 1
        try:
            os.rename(made, made + ".moved%d" % n)
            os.symlink(victims, made)
        except OSError:
            pass
    if not os.path.exists(ready):
        open(ready, "w").close()
    time.sleep(0.001)
PY
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    /usr/bin/python3 "$SHARED/planter.py" "$SHARED/out" "$K_DIR/victim" "$K_DIR/victims" "$SHARED/out/.ready" &
  PLANTER=$!
  local i
  for i in $(seq 1 100); do [ -e "$SHARED/out/.ready" ] && break; sleep 0.1; done
  [ -e "$SHARED/out/.ready" ]
}

@test "--output-dir in another user's open directory, with links planted every millisecond: refused or never followed" {
  start_planter
  ln -s "$K_DIR/victims" "$SHARED/pre"
  chown -h nobody:nogroup "$SHARED/pre"
  mkdir -m 777 "$K_DIR/open"
  local dir want
  # The directory | what kestrane says (empty: it runs).
  while IFS='|' read -r dir want; do
    : >zembo.log
    run --separate-stderr kestrane --output-dir "$dir" all -- 'echo secret; echo oops >&2'
    if [ -n "$want" ]; then
      [ "$status" -eq 1 ] || { echo "$dir: $status $stderr"; false; }
      [[ "$stderr" == "Error: cannot use output directory \"$dir\": $want" ]] || { echo "$stderr"; false; }
      [ ! -s zembo.log ]
    fi
  done <<CASES
$SHARED/out|it belongs to another user
$SHARED/pre|the link "$SHARED/pre" belongs to another user
$K_DIR/open|others may write to it (chmod go-w would do)
CASES

  # A directory that kestrane makes in the open one, several times, while
  # nobody swaps it for a link: each run is refused or writes its own files.
  local i ran=0
  for i in 1 2 3 4 5; do
    run --separate-stderr kestrane --output-dir "$SHARED/out/made" all -- 'echo secret; echo oops >&2'
    if [ "$status" -eq 0 ]; then
      ran=$((ran + 1))
    else
      [[ "$stderr" == "Error: cannot use output directory \"$SHARED/out/made\": "* ]] ||
        { echo "$stderr"; false; }
    fi
  done
  kill "$PLANTER"
  wait "$PLANTER" || true
  PLANTER=
  [ "$(cat "$K_DIR/victim")" = "root only" ]
  [ "$(ls "$K_DIR/victims")" = web.out ]
  [ "$(cat "$K_DIR/victims/web.out")" = keep ]
  # Every regular file under the open directory is one of ours: root's, 0600,
  # in a directory of ours, with a host's output.
  local f found=0
  while IFS= read -r f; do
    [ "$(stat -c '%U %a' "$f")" = "root 600" ] || { ls -l "$f"; false; }
    [ "$(stat -c '%U %a' "$(dirname "$f")")" = "root 700" ]
    case $f in
      *.out) [ "$(cat "$f")" = secret ] ;;
      *.err) grep -qx oops "$f" ;;
    esac
    found=$((found + 1))
  done < <(find "$SHARED/out" -type f ! -name .ready)
  [ "$found" -ge $((ran * 2)) ]
  echo "runs that wrote: $ran of 5; files: $found"
}

@test "--gather of 300 MB from a host keeps what it shows, not the stream: TMPDIR stays small" {
  local job='test "$LC_ZEMBO_HOST" = 127.0.0.2 && head -c 300000000 /dev/zero | tr "\0" x; echo done'
  timeout 300 kestrane --gather all -- "$job" >gathered 2>err &
  local pid=$! peak=0 size i
  # Sampled every 50 ms while the run goes (at most 300 s).
  for i in $(seq 1 6000); do
    size=$(du -sb "$TMPDIR" 2>/dev/null | cut -f1)
    [ "${size:-0}" -gt "$peak" ] && peak=$size
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  wait "$pid"
  echo "TMPDIR peak: $peak bytes"
  # The head of each stream of each host and what the run itself keeps.
  [ "$peak" -lt $((4 * 1048576)) ]
  grep -aqx '(cut: more than 1 MiB; the first 1 MiB is shown)' gathered
  grep -aqx '=== db (127.0.0.3) (1) ===' gathered
  [ -z "$(ls "$TMPDIR")" ]
}

@test "kestrane killed mid-run leaves no become password on disk, and the next run leaves none either" {
  cat >hosts.ini <<INI
[fleet]
b1 ansible_host=127.0.0.2 ansible_user=$E2E_TEST_USER ansible_become=true ansible_become_pass="$E2E_SUDO_PASS"
b2 ansible_host=127.0.0.3 ansible_user=$E2E_TEST_USER ansible_become=true ansible_become_pass="$E2E_SUDO_PASS"
b3 ansible_host=127.0.0.4 ansible_user=$E2E_TEST_USER ansible_become=true ansible_become_pass="$E2E_SUDO_PASS"
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  # In a pid namespace of its own, so that what the killed run leaves
  # running (parallel and its jobs) can be waited for.
  run timeout 180 unshare --pid --fork --mount-proc bash -c '
    kestrane --summary --jobs 1 fleet -- "id -u; sleep 3" >run.out 2>run.err &
    k=$!
    for _ in $(seq 1 300); do grep -q . zembo.log && break; sleep 0.1; done
    sleep 1
    kill -KILL "$k"
    wait "$k"
    echo "kestrane: $?"
    grep -rlaF "$E2E_SUDO_PASS" "$TMPDIR" && echo "password on disk while the jobs go"
    for _ in $(seq 1 600); do pgrep -x parallel >/dev/null || break; sleep 0.1; done
    pgrep -x parallel >/dev/null && echo "parallel still runs"
    grep -rlaF "$E2E_SUDO_PASS" "$TMPDIR" && echo "password on disk"
    ls "$TMPDIR"'
  echo "$output"
  [ "$status" -eq 0 ]
  [[ "$output" == *"kestrane: 137"* ]]
  [[ "$output" != *"password on disk"* ]]
  [[ "$output" != *"parallel still runs"* ]]
  # The first job had its password and ran as root; the later ones, whose
  # run had gone, started no zembo.
  grep -qx 0 run.out || { cat run.out run.err; false; }
  [ "$(grep -c . zembo.log)" -eq 1 ]
  # What those jobs wrote on standard error went through the killed kestrane,
  # which keeps parallel's own notices off the screen, so it is not asserted.
  # The killed run's directory is there, without a password; the next run
  # removes it.
  [ "$(ls "$TMPDIR" | wc -l)" -eq 1 ]
  run --separate-stderr kestrane --summary fleet -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ -z "$(ls "$TMPDIR")" ]
  ! grep -rlaF "$E2E_SUDO_PASS" "$TMPDIR"
}
