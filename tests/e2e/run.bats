#!/usr/bin/env bats
# zembo runs end to end: invocation forms, work directories, exit statuses,
# sudo, the stderr filter and the connection options, on a remote host through
# the test sshd and on the local host.

load lib/common
bats_require_minimum_version 1.5.0

setup() {
  e2e_clear_ssh_log
  SRC=$(e2e_scratch)
  echo data >"$SRC/file.txt"
  printf '#!/bin/bash\necho "script $PWD args:$*"; ls -A; exit "${STATUS:-0}"\n' >"$SRC/job.sh"
}

# The work directory that a logged `rm -rf` removed.
removed_dir() { sed -n 's/.*\[rm\] \[-rf\] \[\([^]]*\)\].*/\1/p' "$E2E_DIR/ssh.log" | tail -n 1; }

@test "command form runs remotely and locally and passes the exit status back" {
  for host in 127.0.0.2 localhost; do
    run zembo "$host" -- 'echo "on $LC_ZEMBO_HOST"; exit 3'
    [ "$status" -eq 3 ]
    [ "${lines[0]}" = "on $host" ]
    [ "${lines[1]}" = "zembo: exit status 3" ]
    run zembo "$host" -- true
    [ "$status" -eq 0 ]
    [ -z "$output" ]
  done
}

@test "a command killed by a signal gives 255, remotely and locally" {
  run zembo 127.0.0.2 -- 'kill -KILL $$'
  [ "$status" -eq 255 ]
  run zembo localhost -- 'kill -KILL $$'
  [ "$status" -eq 255 ]
  [ "$output" = "zembo: signal: killed" ]
}

@test "--dir form: the work directory is created, used and removed" {
  run zembo --dir "$SRC" 127.0.0.2 -- pwd
  [ "$status" -eq 0 ]
  [[ "$output" == /tmp/zembo-?????? ]]
  [ "$(removed_dir)" = "$output" ]
  [ ! -e "$output" ]
  grep -qF "[127.0.0.2] [mktemp] [-d] [/tmp/zembo-XXXXXX]" "$E2E_DIR/ssh.log"

  run zembo --dir "$SRC" localhost -- pwd
  [ "$status" -eq 0 ]
  [[ "$output" == /tmp/zembo-?????? ]]
  [ ! -e "$output" ]
}

@test "--keep keeps the work directory with its helper; --remote-dir is never removed" {
  run zembo --keep --dir "$SRC" 127.0.0.2 -- pwd
  [ "$status" -eq 0 ]
  kept=$output
  [ -x "$kept/.zembo-decode-env" ]
  [ -z "$(removed_dir)" ]
  rm -rf "$kept"

  mine=$(e2e_scratch)
  run zembo -r "$mine" --dir "$SRC" 127.0.0.2 -- pwd
  [ "$output" = "$mine" ]
  ! grep -q '\[mktemp\]' "$E2E_DIR/ssh.log"
  ! grep -q '\[rm\]' "$E2E_DIR/ssh.log"
  # Over ssh the helper first checks that the values arrived; here it need not.
  [ "$(wc -c <"$mine/.zembo-decode-env")" -eq 522 ]
  run zembo -r "$mine" --dir "$SRC" localhost -- pwd
  [ "$(wc -c <"$mine/.zembo-decode-env")" -eq 351 ]
}

@test "script form copies the script's directory and passes its arguments" {
  cp -r "$SRC" "$BATS_TEST_TMPDIR/deploy"
  cd "$BATS_TEST_TMPDIR"
  for host in 127.0.0.2 localhost; do
    STATUS=0 run zembo "$host" ./deploy/job.sh one "two words"
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == "script /tmp/zembo-"*" args:one two words" ]]
    [[ "$output" == *file.txt* ]]
  done
  run zembo --sudo 127.0.0.2 ./deploy/job.sh
  [ "$status" -eq 0 ]
}

@test "host-only form copies the current directory and runs nothing" {
  cd "$SRC"
  run zembo 127.0.0.2
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  grep -qF "'']" "$E2E_DIR/ssh.log"
  [ ! -e "$(removed_dir)" ]
}

@test "before command: runs in the local directory; a failure still removes the work directory" {
  run zembo -b 'pwd; exit 4' --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 4 ]
  [ "${lines[0]}" = "$SRC" ]
  [ "${lines[1]}" = "zembo: before command failed: exit status 4" ]
  dir=$(removed_dir)
  [[ "$dir" == /tmp/zembo-* ]]
  [ ! -e "$dir" ]
}

@test "before-only path: the host is never contacted" {
  run zembo -b 'echo before; exit 5' 127.0.0.2
  [ "$status" -eq 5 ]
  [ "${lines[0]}" = before ]
  [ "${lines[1]}" = "zembo: exit status 5" ]
  run zembo --before-only -b 'echo only' nohost.invalid -- echo never
  [ "$status" -eq 0 ]
  [ "$output" = only ]
  [ "$(e2e_ssh_calls)" -eq 0 ]
}

@test "LC_ZEMBO_HOST and LC_ZEMBO_ARGS arrive decoded; caller's values are kept" {
  run zembo --dir "$SRC" root@127.0.0.2 -- printenv LC_ZEMBO_HOST LC_ZEMBO_ARGS
  [ "${lines[0]}" = root@127.0.0.2 ]
  [ "${lines[1]}" = "LC_ZEMBO_HOST LC_ZEMBO_ARGS" ]
  LC_ZEMBO_HOST=$(e2e_encode preset) run zembo 127.0.0.2 -- printenv LC_ZEMBO_HOST
  [ "$output" = preset ]
  run zembo 127.0.0.2 -- 'echo "[$LC_ZEMBO_ARGS]"'
  [ "$output" = "[\"[\$LC_ZEMBO_ARGS]\"]" ]
}

@test "every ssh call carries the base options and SendEnv once; values survive a fresh master" {
  run zembo -p "$E2E_PORT" --dir "$SRC" 127.0.0.2 -- printenv LC_ZEMBO_HOST
  [ "$output" = 127.0.0.2 ]
  [ "$(e2e_ssh_calls)" -ge 5 ]
  base="[-o] [BatchMode=yes] [-o] [StrictHostKeyChecking=accept-new] [-o] [ControlMaster=auto] [-o] [ControlPath=CTL] [-o] [ControlPersist=60] [-p] [$E2E_PORT] [-o] [SendEnv=LC_*] [-o] [ConnectTimeout=10] [-o] [ServerAliveInterval=15] [-o] [ServerAliveCountMax=4]"
  while IFS= read -r call; do
    call=$(sed -E 's|ControlPath=/tmp/\.zembo-ctl-[0-9]+-[A-Za-z0-9]{6}/s|ControlPath=CTL|' <<<"$call")
    [[ "$call" == "$base [127.0.0.2] "* ]] || [ "$call" = "$base [-O] [exit] [127.0.0.2] " ]
    [ "$(grep -o 'SendEnv' <<<"$call" | wc -l)" -eq 1 ]
  done <"$E2E_DIR/ssh.log"
}

@test "--ssh-config: every ssh call, the query, the plan and --one-connection read that file, last after the wrapper's" {
  local cfg
  cfg=$(e2e_scratch)/zembo-run.cfg
  # An alias only this file knows, as another user; the suite's settings after it.
  { printf 'Host zembo-run-alias\n  HostName 127.0.0.2\n  User %s\n' "$E2E_TEST_USER"; cat "$E2E_DIR/ssh_config"; } >"$cfg"
  run --separate-stderr zembo zembo-run-alias -- id -un
  [ "$status" -eq 255 ]
  local how
  for how in --dir=$SRC --one-connection; do
    e2e_clear_ssh_log
    : >"$E2E_DIR/ssh.log-G"
    run --separate-stderr zembo --ssh-config "$cfg" "$how" zembo-run-alias -- id -un
    [ "$status" -eq 0 ] || { echo "$how: $stderr"; false; }
    [ "$output" = "$E2E_TEST_USER" ]
    [ "$(e2e_ssh_calls)" -gt 0 ]
    ! grep -v "^\[-F\] \[$cfg\] " "$E2E_DIR/ssh.log" || { echo "$how"; false; }
    ! grep -v "^\[-G\] \[-F\] \[$cfg\] " "$E2E_DIR/ssh.log-G" || { echo "$how"; false; }
    # One query of the user's bounds, on either path.
    [ "$(grep -c . "$E2E_DIR/ssh.log-G")" -eq 1 ]
  done
  run --separate-stderr zembo -n --ssh-config "$cfg" zembo-run-alias -- id -un
  [[ "${lines[1]}" == "  ssh -F $cfg -o SendEnv=LC_* "*" zembo-run-alias "* ]] || { echo "$output"; false; }
  # A file name that ssh would read as an option of its own is refused.
  e2e_clear_ssh_log
  run --separate-stderr zembo --ssh-config -oProxyCommand=x 127.0.0.2 -- true
  [ "$status" -ne 0 ]
  [[ "$stderr" == *'invalid argument "-oProxyCommand=x" for "--ssh-config" flag: a file name may not begin with "-"'* ]] || { echo "$stderr"; false; }
  [ "$(e2e_ssh_calls)" -eq 0 ]
}

@test "the shared connection ends with the run" {
  run zembo 127.0.0.2 -- true
  [ "$status" -eq 0 ]
  socket=$(sed -n 's/.*\[ControlPath=\([^]]*\)\].*/\1/p' "$E2E_DIR/ssh.log" | head -n 1)
  [ -n "$socket" ]
  [ ! -e "$socket" ]
  # The master is asked over its socket; no further client is started for it.
  ! grep -qF '[-O]' "$E2E_DIR/ssh.log"
  ! pgrep -f "ControlPath=$socket" >/dev/null
}

@test "sudo with a password uses the askpass helper; without one ssh gets -t first" {
  pass=$(e2e_encode "$E2E_SUDO_PASS")
  # sudo's own complaints about the machine (an unresolvable host name, say)
  # go to standard error; the command's output is compared alone.
  # The askpass helper is gone once sudo has read the password from it.
  LC_SUDO_PASS=$pass run --separate-stderr zembo --sudo "$E2E_TEST_USER@127.0.0.2" -- 'id -u; ls "$SUDO_ASKPASS" || echo gone'
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = 0 ]
  [ "${lines[1]}" = gone ]
  grep -qF "SUDO_ASKPASS=/tmp/.zembo-askpass-" "$E2E_DIR/ssh.log"
  ! grep -q '^\[-t\]' "$E2E_DIR/ssh.log"
  # Both /tmp helpers were removed afterwards.
  helper=$(sed -n 's/.*SUDO_ASKPASS=\(\/tmp\/.zembo-askpass-[0-9]*\).*/\1/p' "$E2E_DIR/ssh.log")
  [ ! -e "$helper" ]
  [ ! -e "${helper/askpass/decode-env}" ]

  LC_SUDO_PASS=$pass run --separate-stderr zembo --sudo --dir "$SRC" "$E2E_TEST_USER@127.0.0.2" -- 'id -un'
  [ "$status" -eq 0 ]
  [ "$output" = root ]

  e2e_clear_ssh_log
  run zembo --sudo "$E2E_TEST_USER@127.0.0.2" -- id -u
  [ "$status" -ne 0 ]
  last=$(grep -F "'id -u'" "$E2E_DIR/ssh.log")
  [[ "$last" == "[-t] [-o] [BatchMode=yes] "*" [sudo -E /tmp/.zembo-decode-env-"*" 'id -u'] " ]]
}

@test "stderr filter drops post-quantum warnings only when asked, and survives a 1.2 MiB line" {
  cmd='echo "** WARNING: connection is not using a post-quantum key exchange algorithm." >&2
       echo "ordinary error" >&2
       head -c 1200000 /dev/zero | tr "\0" x >&2; echo >&2
       echo out'
  run --separate-stderr zembo --no-quantum-warn 127.0.0.2 -- "$cmd"
  [ "$status" -eq 0 ]
  [ "$output" = out ]
  [[ "$stderr" != *post-quantum* ]]
  [[ "$stderr" == "ordinary error"* ]]
  [ "${#stderr}" -ge 1200000 ]

  run --separate-stderr zembo 127.0.0.2 -- 'echo "** a warning line" >&2'
  [ "$stderr" = "** a warning line" ]
}

@test "verbose shows the exact ssh and sh command lines" {
  run zembo -v 127.0.0.2 -- 'echo hi'
  [[ "$output" == *"[zembo] ssh -o BatchMode=yes "*" -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 127.0.0.2 /tmp/.zembo-decode-env-"*" 'echo hi'"* ]]
  # The listing of forwarded names comes first, then the command line.
  run --separate-stderr zembo -v localhost -- 'echo "hi"'
  [[ "${stderr_lines[-1]}" == "[zembo] sh -c \"/tmp/.zembo-decode-env-"*" 'echo \\\"hi\\\"'\"" ]]
  [ "$output" = hi ]
}

@test "a remote directory with blanks and quotes works" {
  odd="$BATS_TEST_TMPDIR/odd dir's \$x"
  mkdir -p "$odd"
  run zembo -r "$odd" --dir "$SRC" 127.0.0.2 -- pwd
  [ "$status" -eq 0 ]
  [ "$output" = "$odd" ]
  [ -x "$odd/.zembo-decode-env" ]
}

@test "a /tmp helper never replaces or follows what stands at its path" {
  target="$BATS_TEST_TMPDIR/victim"
  echo precious >"$target"
  # exec keeps the pid, which names the helper.
  run bash -c 'ln -s "$1" /tmp/.zembo-decode-env-$$; exec zembo 127.0.0.2 -- echo ran' _ "$target"
  [ "$status" -ne 0 ]
  [[ "${lines[0]}" == "zembo: failed to copy decode-env helper: exit status "* ]]
  [[ "$output" != *ran* ]]
  [ "$(cat "$target")" = precious ]

  run bash -c 'ln -s "$1" /tmp/.zembo-decode-env-$$; exec zembo localhost -- echo ran' _ "$target"
  [ "$status" -eq 1 ]
  [[ "$output" == "zembo: failed to write decode-env helper: "*"File exists"* ]]
  [ "$(cat "$target")" = precious ]
  find /tmp -maxdepth 1 -name '.zembo-decode-env-*' -lname "$target" -delete
}

@test "bad input: usage errors, unknown hosts, refused connections, failing mktemp" {
  run zembo
  [ "$status" -eq 1 ]
  [ "${lines[0]}" = "Usage:" ]
  run zembo --dir site web1
  [ "$status" -eq 1 ]
  run zembo --nope web1
  [ "$status" -eq 2 ]
  [ "${lines[-1]}" = "unknown flag: --nope" ]
  run zembo --version --nope
  [ "$status" -eq 2 ]
  run zembo -V
  [ "$output" = "zembo 0.6.4" ]

  # A host that does not answer reads the same at whichever step it shows.
  run zembo host.invalid -- true
  [ "$status" -eq 255 ]
  [[ "${lines[-1]}" == "zembo: cannot reach host.invalid: ssh: Could not resolve hostname host.invalid"* ]]
  run zembo -p 1 --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 255 ]
  [[ "${lines[-1]}" == "zembo: cannot reach 127.0.0.2: "* ]]
  [[ "$output" != *"failed to"* ]]

  # A far side whose mktemp fails: its output, or the status when it printed nothing.
  mkdir -p "$BATS_TEST_TMPDIR/bin"
  cat >"$BATS_TEST_TMPDIR/bin/ssh" <<WRAPPER
#!/bin/bash
# Replaces the remote mktemp with \$FAKE_MKTEMP; everything else goes through.
args=("\$@")
n=\${#args[@]}
if [ "\${args[n-3]}" = mktemp ]; then
  args=("\${args[@]:0:n-3}" "\$FAKE_MKTEMP")
fi
exec $E2E_DIR/bin/ssh "\${args[@]}"
WRAPPER
  chmod +x "$BATS_TEST_TMPDIR/bin/ssh"
  PATH="$BATS_TEST_TMPDIR/bin:$PATH" FAKE_MKTEMP='echo "mktemp: no space" >&2; exit 1' \
    run zembo --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 1 ]
  [ "${lines[-1]}" = "zembo: failed to create temp dir: exit status 1" ]
  PATH="$BATS_TEST_TMPDIR/bin:$PATH" FAKE_MKTEMP='echo "  disk full  "; exit 1' \
    run zembo --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 1 ]
  [ "$output" = "zembo: failed to create temp dir: disk full" ]
}
