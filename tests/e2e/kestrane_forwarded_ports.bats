#!/usr/bin/env bats
# Port-forwarded hosts (virtual machines, containers) on this machine's own
# loopback addresses: a local host with a port is a server that ssh reaches,
# never this machine run directly, and two hosts that differ only in their
# port both run. Side by side with the real ansible, through parallel, zembo
# and sshd servers of their own on 127.0.0.1 and ::1.

load lib/common
load lib/kestrane

setup_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_start "$E2E_DIR" fwd-a 127.0.0.1 "AcceptEnv LC_*"
  e2e_sshd_extra_start "$E2E_DIR" fwd-b 127.0.0.1 "AcceptEnv LC_*"
  e2e_sshd_extra_start "$E2E_DIR" fwd-6 ::1 "AcceptEnv LC_*"
}

teardown_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_stop "$E2E_DIR" fwd-a
  e2e_sshd_extra_stop "$E2E_DIR" fwd-b
  e2e_sshd_extra_stop "$E2E_DIR" fwd-6
}

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  PA=$(cat "$E2E_DIR/fwd-a/port") PB=$(cat "$E2E_DIR/fwd-b/port") P6=$(cat "$E2E_DIR/fwd-6/port")
}

@test "zembo: localhost, 127.0.0.1 and ::1 with a port go over ssh, without one they stay here" {
  local row host how
  for row in "127.0.0.1|-p $PA" "localhost|-p $PB" "::1|--port $P6" "127.0.0.1|--ssh-option Port=$PB"; do
    host=${row%%|*} how=${row#*|}
    e2e_clear_ssh_log
    # shellcheck disable=SC2086
    run --separate-stderr timeout 60 zembo $how "$E2E_TEST_USER@$host" -- id -un
    [ "$status" -eq 0 ] || { echo "$row: $stderr"; false; }
    [ "$output" = "$E2E_TEST_USER" ] || { echo "$row: $output"; false; }
    # shellcheck disable=SC2086
    run --separate-stderr timeout 60 zembo $how "$host" -- id -un
    [ "$status" -eq 0 ] || { echo "$row: $stderr"; false; }
    [ "$(e2e_ssh_calls)" -gt 0 ] || { echo "$row: no ssh"; false; }
    # shellcheck disable=SC2086
    run --separate-stderr timeout 60 zembo -n $how "$host" -- id -un
    [[ "$output" == *"Would execute:"*"ssh "*" $host "* ]] || { echo "$row: $output"; false; }
  done
  e2e_clear_ssh_log
  run --separate-stderr timeout 60 zembo -n 127.0.0.1 -- id -un
  [[ "$output" == *'sh -c '* ]] || { echo "$output"; false; }
  run --separate-stderr timeout 60 zembo ::1 -- true
  [ "$status" -eq 0 ]
  [ "$(e2e_ssh_calls)" -eq 0 ]
}

@test "forwarded hosts run where and as whom ansible runs them; one target at two ports runs twice, a true duplicate is named" {
  cat >hosts.ini <<INI
[vms]
vm1 ansible_host=127.0.0.1 ansible_port=$PA ansible_user=$E2E_TEST_USER
vm2 ansible_host=127.0.0.1 ansible_port=$PB ansible_user=$E2E_TEST_USER
vm3 ansible_host=::1 ansible_port=$P6 ansible_user=$E2E_TEST_USER
vm4 ansible_host=127.0.0.1 ansible_port=$PA ansible_user=$E2E_TEST_USER
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  local want
  want=$(printf '%s\n' "$E2E_TEST_USER" "$E2E_TEST_USER" "$E2E_TEST_USER" "$E2E_TEST_USER")
  [ "$(timeout 120 ansible vms -o -m command -a 'id -un' | sed -n 's/.*(stdout) //p')" = "$want" ]
  e2e_clear_ssh_log
  run --separate-stderr timeout 120 kestrane vms -- id -un
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  # vm4 is vm1 again: three runs, each as the login user, at the three ports.
  [ "$(printf '%s\n' "${lines[@]}" | grep -cx "$E2E_TEST_USER")" -eq 3 ] || { echo "$output"; false; }
  [ "$(grep -c "\[--port\] \[$PA\]" zembo.log; grep -c "\[--port\] \[$PB\]" zembo.log; grep -c "\[--port\] \[$P6\]" zembo.log)" = "$(printf '1\n1\n1')" ] || { cat zembo.log; false; }
  e2e_ssh_log | grep -qF "[-p] [$PB]"
  [ "$stderr" = "kestrane: host \"vm4\" not run: the same target ($E2E_TEST_USER@127.0.0.1) and options as \"vm1\"" ]
}
