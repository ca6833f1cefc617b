#!/usr/bin/env bats
# The become user under suspicion: the user that sudo runs the command as
# (--sudo-user, ansible_become_user) may be someone else's account on the
# host. It must get to read and run what the command needs, and nothing that
# the login user runs or holds: no helper it could rewrite, no password in
# any environment it can read, no ACL entry of its own choosing.

load lib/common
load lib/kestrane
bats_require_minimum_version 1.5.0

BECOME_USER=zembosnoop

setup() {
  e2e_clear_ssh_log
  id "$BECOME_USER" >/dev/null 2>&1 || useradd -r -M -s /bin/sh "$BECOME_USER"
  # In a sudoers file of this file's own: other suites rewrite the suite's one.
  printf '%s ALL=(%s) ALL\n' "$E2E_TEST_USER" "$BECOME_USER" >/etc/sudoers.d/zembo-e2e-snoop.tmp
  chmod 0440 /etc/sudoers.d/zembo-e2e-snoop.tmp
  mv /etc/sudoers.d/zembo-e2e-snoop.tmp /etc/sudoers.d/zembo-e2e-snoop
  SNOOP=$(mktemp -d /tmp/e2e-become.XXXXXX)
  chmod 755 "$SNOOP"
  cp "$BATS_TEST_DIRNAME/lib/snoop.py" "$SNOOP/"
  install -m 666 /dev/null "$SNOOP/log"
  install -m 666 /dev/null "$SNOOP/ran-as"
  SNOOP_PID=
}

teardown() {
  if [ -n "$SNOOP_PID" ]; then
    touch "$SNOOP/stop"
    kill "$SNOOP_PID" 2>/dev/null || true
    wait "$SNOOP_PID" 2>/dev/null || true
  fi
  rm -rf "$SNOOP"
}

# The become user's snoop, in a clean environment (the suite's own holds the
# password), looking for the password in clear and encoded.
start_snoop() {
  local encoded
  encoded=$(e2e_encode "$E2E_SUDO_PASS")
  env -i PATH=/usr/bin:/bin setpriv --reuid="$BECOME_USER" --regid="$BECOME_USER" --clear-groups \
    /usr/bin/python3 "$SNOOP/snoop.py" "$SNOOP" "$E2E_SUDO_PASS" "${encoded#_b64:}" &
  SNOOP_PID=$!
}

stop_snoop() {
  touch "$SNOOP/stop"
  timeout 10 tail --pid="$SNOOP_PID" -f /dev/null || kill "$SNOOP_PID"
  wait "$SNOOP_PID" || true
  SNOOP_PID=
}

@test "a become user that rewrites the helpers and reads every environment learns nothing and runs nothing as the login user" {
  src=$(e2e_scratch)
  printf 'data\n' >"$src/data.txt"
  probe='cat data.txt; printf "%s|" "$LC_APP_TOKEN"; sleep 2; id -un'
  printf '%s\n' "$probe" >"$src/s.sh"
  token=$'it\'s "a" $HOME `id` \\ *\n tab\there'
  # Values enough that decoding them takes a while, as in a real project.
  pad=()
  for n in $(seq 1 30); do pad+=("ZEMBO_VAL_PAD_$n=value $n"); done
  start_snoop
  for host in "$E2E_TEST_USER@127.0.0.2" localhost; do
    for form in command dir script env; do
      pass=(env -u E2E_SUDO_PASS "${pad[@]}" ZEMBO_VAL_SUDO_PASS="$E2E_SUDO_PASS")
      case $form in
        command) args=("$host" -- "${probe/cat data.txt/echo data}") ;;
        dir) args=(--dir "$src" "$host" -- "$probe") ;;
        script) args=("$host" "$src/s.sh") ;;
        env) pass=(env -u E2E_SUDO_PASS "${pad[@]}") args=(-E "SUDO_PASS=$E2E_SUDO_PASS" --dir "$src" "$host" -- "$probe") ;;
      esac
      # Without the suite's own copy of the password in the environment.
      ZEMBO_VAL_APP_TOKEN=$token run --separate-stderr "${pass[@]}" timeout 60 zembo --sudo --sudo-user "$BECOME_USER" "${args[@]}"
      [ "$status" -eq 0 ] || { echo "$host $form: $status $output $stderr"; false; }
      # The command ran as the become user and saw the other value byte for byte.
      [ "$output" = "data"$'\n'"$token|$BECOME_USER" ] || { echo "$host $form: $output"; false; }
    done
  done
  stop_snoop
  cat "$SNOOP/log"
  # It was let in, as the command needs, and it looked ...
  grep -q '^saw /tmp/zembo-[^/]*/.zembo-decode-env$' "$SNOOP/log"
  grep -q '^saw /tmp/.zembo-decode-env-[0-9]*$' "$SNOOP/log"
  grep -qx 'environ-seen' "$SNOOP/log"
  # ... but found no password, changed no helper, and nothing it wrote ran.
  ! grep -E '^(secret|wrote|replaced) ' "$SNOOP/log" || false
  [ ! -s "$SNOOP/ran-as" ] || { cat "$SNOOP/ran-as"; false; }
}

@test "a become user name that would add ACL entries is refused before anything runs, by both programs" {
  src=$(e2e_scratch)
  printf 'touch %s/ran\n' "$src" >"$src/s.sh"
  for user in 'app:rwx,o:' 'app,o::rwx' 'a b' $'app\nroot' '-uroot'; do
    run --separate-stderr zembo --sudo --sudo-user="$user" 127.0.0.2 "$src/s.sh"
    [ "$status" -eq 1 ] || { echo "$user: $status $stderr"; false; }
    [[ "$stderr" == "zembo: invalid sudo user "*": "* ]] || { echo "$user: $stderr"; false; }
  done
  run --separate-stderr zembo --sudo --sudo-user 'app:rwx,o:' 127.0.0.2 "$src/s.sh"
  [ "$stderr" = 'zembo: invalid sudo user "app:rwx,o:": holds ":"' ]
  # The project file's key, in the command form's working directory too.
  printf 'sudo: true\nsudo-user: "app,o:rwx"\n' >"$src/zembo.yml"
  run --separate-stderr zembo 127.0.0.2 "$src/s.sh"
  [ "$status" -eq 1 ]
  [ "$stderr" = 'zembo: invalid sudo user "app,o:rwx": holds ","' ]
  [ ! -e "$src/ran" ]
  [ "$(e2e_ssh_calls)" -eq 0 ] || { e2e_ssh_log; false; }

  kestrane_setup
  cat >hosts.yml <<'YAML'
all:
  hosts:
    fine: {ansible_host: 127.0.0.2, ansible_become: true, ansible_become_user: postgres}
    wide: {ansible_host: 127.0.0.3, ansible_become: true, ansible_become_user: "app:rwx,o:"}
    comma: {ansible_host: 127.0.0.4, ansible_become: true, ansible_become_user: "app,o::rwx"}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  rm "$src/zembo.yml"
  run --separate-stderr timeout 60 kestrane --all-or-nothing all "$src/s.sh"
  [ "$status" -eq 1 ]
  want='Error: refused host "wide": ansible_become_user "app:rwx,o:": not a plain user name: holds ":"; '
  want+='refused host "comma": ansible_become_user "app,o::rwx": not a plain user name: holds ","'
  [ "$stderr" = "$want" ] || { echo "$stderr"; false; }
  # A name among the zembo options of kestrane's own command line, too.
  run --separate-stderr timeout 60 kestrane --sudo --sudo-user 'app:rwx,o:' fine "$src/s.sh"
  [ "$status" -eq 1 ]
  [ "$stderr" = 'Error: invalid --sudo-user "app:rwx,o:": holds ":"' ] || { echo "$stderr"; false; }
  [ ! -e "$src/ran" ]
  [ "$(e2e_ssh_calls)" -eq 0 ] || { e2e_ssh_log; false; }
}

@test "under sudo on this machine the command sees neither name of the password, given either way" {
  for way in val env; do
    if [ $way = val ]; then
      ZEMBO_VAL_SUDO_PASS=$E2E_SUDO_PASS ZEMBO_VAL_APP_TOKEN=kept \
        run --separate-stderr env -u E2E_SUDO_PASS zembo --sudo localhost -- env
    else
      ZEMBO_VAL_APP_TOKEN=kept run --separate-stderr env -u E2E_SUDO_PASS \
        zembo --sudo -E "SUDO_PASS=$E2E_SUDO_PASS" localhost -- env
    fi
    [ "$status" -eq 0 ] || { echo "$way: $status $stderr"; false; }
    ! grep -e 'SUDO_PASS=' -e "$E2E_SUDO_PASS" <<<"$output" || { echo "$way"; false; }
    # The other values stay, in both spellings.
    grep -qx 'ZEMBO_VAL_APP_TOKEN=kept' <<<"$output" || { echo "$way: $output"; false; }
    grep -qx 'LC_APP_TOKEN=kept' <<<"$output" || { echo "$way: $output"; false; }
  done
  # Nor does what the command starts with sudo -E as another user.
  ZEMBO_VAL_SUDO_PASS=$E2E_SUDO_PASS run --separate-stderr env -u E2E_SUDO_PASS \
    zembo --sudo localhost -- 'sudo -E -u nobody env'
  [ "$status" -eq 0 ] || { echo "$status $stderr"; false; }
  ! grep -e 'SUDO_PASS=' -e "$E2E_SUDO_PASS" <<<"$output" || false
  grep -qx 'USER=nobody' <<<"$output"
}

@test "a password that sudo never asked for does not stay in a work directory that stays" {
  src=$(e2e_scratch)
  # Root's sudo asks for no password: the askpass helper is never run.
  for host in 127.0.0.2 localhost; do
    ZEMBO_VAL_SUDO_PASS=$E2E_SUDO_PASS run --separate-stderr env -u E2E_SUDO_PASS \
      zembo --sudo --keep -v --dir "$src" "$host" -- 'test -e "$SUDO_ASKPASS" && echo there'
    [ "$status" -eq 0 ] || { echo "$host: $status $stderr"; false; }
    [ "$output" = there ]
    dir=$(sed -n 's/^\[zembo\] copying .* -> \(127\.0\.0\.2:\)\{0,1\}//p' <<<"$stderr")
    [ -d "$dir" ] || { echo "$host: $stderr"; false; }
    [ -e "$dir/.zembo-decode-env" ]
    [ ! -e "$dir/.zembo-askpass" ] || { echo "$host: left in $dir"; rm -rf "$dir"; false; }
    rm -rf "$dir"
  done
}
