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

@test "another user's regular file at a /tmp helper name stops the run and is left as it was" {
  for host in 127.0.0.2 localhost; do
    rm -f "$SHARED/flags/ready"
    run with_plants file $host -- echo hello
    [[ "$output" == *"zembo: failed to "*" decode-env helper: "*"File exists"* ]] ||
      { echo "$host: $output"; false; }
    [[ "$output" != *hello* ]]
    printf '%s\n' "${lines[@]}" | grep -qx "status 1"
    printf '%s\n' "${lines[@]}" | grep -qx "plant regular file nobody 644 " || { echo "$output"; false; }
  done
}

# Runs zembo "$@" in a fresh pid namespace after earlier runs of ours with the
# first pids were killed and left their /tmp helpers behind; prints zembo's
# status, and "left" when its own pid's helper is still there afterwards.
with_own_leftovers() {
  unshare --pid --fork --mount-proc bash -c '
    # Builtins only, so that zembo gets one of the first pids.
    umask 077
    for n in $(seq 1 '"$TRAP_PIDS"'); do
      p=/tmp/.zembo-decode-env-$n
      [ -e "$p" ] || [ -L "$p" ] || echo "stale $MARK" >"$p"
    done
    zembo "$@" &
    pid=$!
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
    wait "$pid"
    echo "status $?"
    [ -e /tmp/.zembo-decode-env-$pid ] && echo left
    true' bash "$@"
}

remove_own_leftovers() {
  local n p
  for n in $(seq 1 "$TRAP_PIDS"); do
    p=/tmp/.zembo-decode-env-$n
    [ -f "$p" ] && [ ! -L "$p" ] && grep -qx "stale $MARK" "$p" && rm -f "$p"
  done
  return 0
}

@test "a helper that a killed run with the same pid left behind does not stop the run" {
  export MARK=leftover-$$-$RANDOM
  for host in 127.0.0.2 localhost; do
    run with_own_leftovers $host -- echo hello
    remove_own_leftovers
    [ "${lines[0]}" = hello ] || { echo "$host: $output"; false; }
    [ "${lines[1]}" = "status 0" ] || { echo "$host: $output"; false; }
    [ "${#lines[@]}" -eq 2 ] || { echo "$host: $output"; false; }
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

@test "the sudo password is gone from the command's environment, and from what it starts as another user" {
  src=$(e2e_scratch)
  probe='id -un; printenv LC_SUDO_PASS; sudo -u nobody printenv LC_SUDO_PASS; echo end'
  for host in "$E2E_TEST_USER@127.0.0.2" localhost; do
    for form in command dir; do
      if [ $form = command ]; then
        ZEMBO_VAL_SUDO_PASS=$E2E_SUDO_PASS run --separate-stderr zembo --sudo "$host" -- "$probe"
      else
        ZEMBO_VAL_SUDO_PASS=$E2E_SUDO_PASS run --separate-stderr zembo --sudo --dir "$src" "$host" -- "$probe"
      fi
      [ "$status" -eq 0 ] || { echo "$host $form: $status $output $stderr"; false; }
      # Ran as root after sudo took the password, and nobody found it.
      [ "$output" = "root"$'\n'"end" ] || { echo "$host $form: $output"; false; }
    done
  done
}

# Starts an extra sshd NAME at ADDRESS whose sessions get the variables
# "$@" (SetEnv words) besides SHLVL=1; prints its port. Stopped by teardown.
host_with_env() {
  local name=$1 address=$2
  shift 2
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_start "$E2E_DIR" "$name" "$address" "AcceptEnv LC_*" "Match all" \
    "SetEnv SHLVL=1 $*" >&2 || return 1
  EXTRA_SSHD+=("$name")
  cat "$E2E_DIR/$name/port"
}

stop_extra_sshds() {
  local name
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  for name in "${EXTRA_SSHD[@]}"; do e2e_sshd_extra_stop "$E2E_DIR" "$name"; done
}

@test "a host without base64 stops before the command runs on values it could not decode" {
  EXTRA_SSHD=()
  # The host's search path: every program of this machine but base64.
  tools=$BATS_TEST_TMPDIR/no-base64
  mkdir "$tools"
  for f in /usr/local/bin/* /usr/bin/* /bin/*; do
    name=${f##*/}
    # The first of a name wins; -L, for a link that dangles counts too (with /bin
    # a link to /usr/bin, every name comes twice).
    [ "$name" = base64 ] || [ -L "$tools/$name" ] || ln -s "$f" "$tools/$name"
  done
  port=$(host_with_env no-base64 127.0.0.117 "PATH=$tools")
  src=$(e2e_scratch)
  mark=$BATS_TEST_TMPDIR/ran
  for form in command dir; do
    if [ $form = command ]; then
      ZEMBO_VAL_SECRET=s run --separate-stderr zembo -p "$port" 127.0.0.117 -- "touch $mark"
    else
      ZEMBO_VAL_SECRET=s run --separate-stderr zembo -p "$port" --dir "$src" 127.0.0.117 -- "touch $mark"
    fi
    [ "$status" -eq 1 ] || { echo "$form: $status $output $stderr"; stop_extra_sshds; false; }
    [[ "$stderr" =~ "zembo: the host could not decode LC_"[A-Z_]+" (is base64 installed?); nothing was run" ]] ||
      { echo "$form: $stderr"; stop_extra_sshds; false; }
    [ ! -e "$mark" ] || { echo "$form: the command ran"; stop_extra_sshds; false; }
  done
  stop_extra_sshds
}

@test "a banner that the login shell prints on standard output does not break the work directory" {
  EXTRA_SSHD=()
  banner=$BATS_TEST_TMPDIR/banner.sh
  printf 'echo "Welcome to the test host"\necho\necho " /not/the/directory"\necho\n' >"$banner"
  port=$(host_with_env banner 127.0.0.118 "BASH_ENV=$banner")
  src=$(e2e_scratch)
  echo payload >"$src/file"
  run --separate-stderr zembo -p "$port" --dir "$src" 127.0.0.118 -- 'cat file; pwd >&2'
  stop_extra_sshds
  [ "$status" -eq 0 ] || { echo "$status $output $stderr"; false; }
  [ "${lines[-1]}" = payload ] || { echo "$output"; false; }
  dir=${stderr_lines[-1]}
  [[ "$dir" =~ ^/tmp/zembo-[A-Za-z0-9]{6}$ ]] || { echo "$stderr"; false; }
  [ ! -e "$dir" ]
}

@test "a host that answers mktemp or a helper install without end stops the run within 64 KiB" {
  EXTRA_SSHD=()
  tools=$BATS_TEST_TMPDIR/endless
  mkdir "$tools"
  # The work directory's mktemp and every chmod answer without end.
  printf '#!/bin/sh\n[ "$1" = -d ] && exec yes /tmp/zembo-endless\nexec /usr/bin/mktemp "$@"\n' >"$tools/mktemp"
  printf '#!/bin/sh\nexec yes\n' >"$tools/chmod"
  chmod 755 "$tools/mktemp" "$tools/chmod"
  port=$(host_with_env endless 127.0.0.119 "PATH=$tools:/usr/bin:/bin")
  src=$(e2e_scratch)
  for form in dir command; do
    # Bounded memory: a zembo that reads without end fails here at once.
    if [ $form = dir ]; then
      run --separate-stderr timeout 60 bash -c 'ulimit -v 600000; exec zembo "$@"' zembo \
        -p "$port" --dir "$src" 127.0.0.119 -- echo ran
      want="zembo: failed to create temp dir: output is too large"
    else
      run --separate-stderr timeout 60 bash -c 'ulimit -v 600000; exec zembo "$@"' zembo \
        -p "$port" 127.0.0.119 -- echo ran
      want="zembo: failed to copy decode-env helper: output is too large"
    fi
    [ "$status" -eq 1 ] || { echo "$form: $status ${stderr:0:300}"; stop_extra_sshds; false; }
    [ "$stderr" = "$want" ] || { echo "$form: ${stderr:0:300}"; stop_extra_sshds; false; }
    [ -z "$output" ]
  done
  stop_extra_sshds
}
