#!/usr/bin/env bats
# The host under attack: another user of the host has planted a FIFO, a link
# to a device or a directory open to all at the /tmp names the command form's
# helpers get for the next pids. The run must stop with the install error and
# leave the plant as it found it; the helper's text reaches nobody. (The test
# host is this machine, so the other user's files are planted here.)

load lib/common
load lib/planter
bats_require_minimum_version 1.5.0

TRAP_PIDS=400

setup() {
  e2e_clear_ssh_log
  planter_setup
  # A device of our own for the links, so that whatever follows them changes
  # no device the machine uses.
  mknod -m 666 "$SHARED/null" c 1 3
}

teardown() {
  local n path
  for n in $(seq 1 "$TRAP_PIDS"); do
    path=/tmp/.zembo-decode-env-$n
    [ -e "$path" ] || [ -L "$path" ] || continue
    [ "$(stat -c %U "$path")" = nobody ] && rm -rf "$path"
  done
  rm -rf "$SHARED"
}

# Runs zembo "$@" in a fresh pid namespace, with the other user's plant of
# kind $1 at /tmp/.zembo-decode-env-<pid> for the first pids; prints the
# plant at zembo's name as "<type> <owner> <mode> [<link target>]" afterwards.
with_plants() {
  local kind=$1
  shift
  unshare --pid --fork --mount-proc bash -c '
    kind=$1
    shift
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
      /usr/bin/python3 "$SHARED/planter.py" "$kind" /tmp/.zembo-decode-env- 1 '"$TRAP_PIDS"' \
      "$SHARED/received" "$SHARED/flags/ready" "$SHARED/null" &
    planter=$!
    for _ in $(seq 1 100); do [ -e "$SHARED/flags/ready" ] && break; sleep 0.1; done
    zembo "$@" &
    pid=$!
    # A run that waits on the plant is ended after half a minute.
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
    wait "$pid"
    echo "status $?"
    plant=/tmp/.zembo-decode-env-$pid
    echo "plant $(stat -c "%F %U %a" "$plant") $(readlink "$plant")"
    ls -d "$plant".* 2>/dev/null | sed "s/^/left /"
    kill "$planter"
    wait "$planter"' bash "$kind" "$@"
}

@test "a FIFO or a device link at a /tmp helper name stops the run and is left as it was" {
  for kind in fifo link; do
    : >"$SHARED/received"
    rm -f "$SHARED/flags/ready"
    run with_plants $kind 127.0.0.2 -- echo hello
    [[ "$output" == *"zembo: failed to copy decode-env helper: exit status 1: ln: failed to create hard link '/tmp/.zembo-decode-env-"*"': File exists"* ]] ||
      { echo "$kind: $output"; false; }
    [[ "$output" != *hello* ]]
    printf '%s\n' "${lines[@]}" | grep -qx "status 1"
    if [ $kind = fifo ]; then
      printf '%s\n' "${lines[@]}" | grep -qx "plant fifo nobody 666 "
    else
      printf '%s\n' "${lines[@]}" | grep -qx "plant symbolic link nobody 777 $SHARED/null"
    fi
    # No temporary name is left, nothing went into the FIFO, the device is as it was.
    [ -z "$(printf '%s\n' "${lines[@]}" | grep '^left ')" ]
    [ ! -s "$SHARED/received" ] || { cat "$SHARED/received"; false; }
    [ "$(stat -c '%a %t,%T' "$SHARED/null")" = "666 1,3" ]
  done
}

@test "a directory at a /tmp helper name stops the run before the command" {
  # ln puts its link inside a directory that stands at the name and succeeds;
  # only the check that the name is now the helper itself stops the run.
  run with_plants dir 127.0.0.2 -- echo hello
  [[ "$output" == *"zembo: failed to copy decode-env helper: exit status 1"* ]] ||
    { echo "$output"; false; }
  [[ "$output" != *hello* ]]
  printf '%s\n' "${lines[@]}" | grep -qx "status 1"
  printf '%s\n' "${lines[@]}" | grep -qx "plant directory nobody 777 "
  [ -z "$(printf '%s\n' "${lines[@]}" | grep '^left ')" ]
}

@test "on this machine a plant at a /tmp helper name stops the run and is left as it was" {
  for kind in fifo link dir; do
    : >"$SHARED/received"
    rm -f "$SHARED/flags/ready"
    run with_plants $kind localhost -- echo hello
    [[ "$output" == *"zembo: failed to write decode-env helper: open /tmp/.zembo-decode-env-"*": File exists"* ]] ||
      { echo "$kind: $output"; false; }
    [[ "$output" != *hello* ]]
    printf '%s\n' "${lines[@]}" | grep -qx "status 1"
    printf '%s\n' "${lines[@]}" | grep -q "^plant [a-z ]* nobody [0-9]* " || { echo "$output"; false; }
    [ ! -s "$SHARED/received" ] || { cat "$SHARED/received"; false; }
    [ "$(stat -c '%a %t,%T' "$SHARED/null")" = "666 1,3" ]
  done
}

@test "without a plant the /tmp helpers are linked into place and leave nothing behind" {
  run zembo 127.0.0.2 -- 'echo "$LC_ZEMBO_HOST"'
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [ "$output" = 127.0.0.2 ]
  path=$(grep -o "mktemp /tmp/\.zembo-decode-env-[0-9]*" "$E2E_DIR/ssh.log" | head -n 1)
  path=${path#mktemp }
  [ -n "$path" ]
  [ ! -e "$path" ]
  [ -z "$(ls -d "$path".* 2>/dev/null)" ]
}
