#!/usr/bin/env bats
# The control machine under attack from its inventory's ssh arguments: options
# spelled so that ssh reads another name than the one written, and options that
# run a command here, write a file here, forward a socket or the agent, or hand
# the operator's environment to the host. Nothing may be run, touched or
# handed over; listed connection settings still reach ssh.

load lib/common
load lib/kestrane
bats_require_minimum_version 1.5.0

# An sshd at 127.0.0.41 that takes every variable the client sends.
setup_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_start "$E2E_DIR" accept-all 127.0.0.41 "AcceptEnv *"
}

teardown_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_stop "$E2E_DIR" accept-all
}

teardown() {
  [ -n "${AGENT_PID:-}" ] && kill "$AGENT_PID" 2>/dev/null
  [ -S "/tmp/zembo-e2e-rf-$$-$BATS_TEST_NUMBER" ] && rm -f "/tmp/zembo-e2e-rf-$$-$BATS_TEST_NUMBER"
  true
}

setup() {
  kestrane_setup
  kestrane_log_zembo
  e2e_clear_ssh_log
  PORT41=$(cat "$E2E_DIR/accept-all/port")
}

# Fails naming what is missing unless every argument is part of $stderr.
stderr_names() {
  local part
  for part in "$@"; do
    [[ "$stderr" == *"$part"* ]] || { echo "missing [$part] in: $stderr"; return 1; }
  done
}

@test "ssh options that ssh reads as another name are refused, with --trust-inventory-commands too" {
  # Each host has an address of its own: kestrane runs one target once.
  cat >hosts.yml <<YAML
all:
  hosts:
    quoted: {ansible_host: 127.0.0.2, ansible_ssh_common_args: "-o '\"ProxyCommand\" touch $K_DIR/m-quoted'"}
    halfquoted: {ansible_host: 127.0.0.3, ansible_ssh_extra_args: "-o 'Proxy\"Command\" touch $K_DIR/m-half'"}
    lf: {ansible_host: 127.0.0.4, ansible_ssh_common_args: "-o 'ProxyCommand\n=touch $K_DIR/m-lf'"}
    cr: {ansible_host: 127.0.0.5, ansible_ssh_args: "-o 'ProxyCommand\r=touch $K_DIR/m-cr'"}
    local: {ansible_host: 127.0.0.6, ansible_ssh_common_args: "-o 'PermitLocalCommand\n=yes' -o 'LocalCommand\n=touch $K_DIR/m-local'"}
    known: {ansible_host: 127.0.0.7, ansible_ssh_common_args: "-o '\"KnownHostsCommand\" /usr/bin/touch $K_DIR/m-known'"}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  even=' (refused even with --trust-inventory-commands)'
  for trust in "" --trust-inventory-commands; do
    run --separate-stderr timeout 60 kestrane --all-or-nothing $trust all -- echo ran
    for m in quoted half lf cr local known; do [ ! -e "$K_DIR/m-$m" ] || { echo "$m ran"; false; }; done
    [ ! -s zembo.log ] && [ "$(e2e_ssh_calls)" -eq 0 ] || { echo "$trust: $output $stderr"; false; }
    [ "$status" -eq 1 ]
    stderr_names \
      "refused host \"quoted\": ansible_ssh_common_args: -o \"\\\"ProxyCommand\\\" touch $K_DIR/m-quoted\": a quote in ssh option ProxyCommand$even" \
      "refused host \"halfquoted\": ansible_ssh_extra_args: -o \"Proxy\\\"Command\\\" touch $K_DIR/m-half\": a quote in ssh option ProxyCommand$even" \
      "refused host \"lf\": ansible_ssh_common_args: -o \"ProxyCommand\\n=touch $K_DIR/m-lf\": a control character in ssh option ProxyCommand$even" \
      "refused host \"cr\": ansible_ssh_args: -o \"ProxyCommand\\r=touch $K_DIR/m-cr\": a control character in ssh option ProxyCommand$even" \
      "refused host \"local\": ansible_ssh_common_args: -o \"PermitLocalCommand\\n=yes\": a control character in ssh option PermitLocalCommand$even" \
      "refused host \"known\": ansible_ssh_common_args: -o \"\\\"KnownHostsCommand\\\" /usr/bin/touch $K_DIR/m-known\": a quote in ssh option KnownHostsCommand$even"
    [ "${#stderr_lines[@]}" -eq 1 ] || { echo "$stderr"; false; }
    [ -z "$output" ]
  done
}

@test "ssh options off the list are refused: no file written or removed here, nothing forwarded or handed over" {
  printf 'echo operator\n' >victim_bashrc
  printf 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOperatorsOwnKeyLineThatMustStayAsItIs operator\n' >victim_keys
  printf 'root only\n' >victim_file
  ssh-agent -D -a "$K_DIR/agent.sock" >/dev/null &
  AGENT_PID=$!
  for _ in $(seq 1 50); do [ -S "$K_DIR/agent.sock" ] && break; sleep 0.1; done
  sums_before=$(sha256sum victim_bashrc victim_keys victim_file "$E2E_DIR/known_hosts")
  rf=/tmp/zembo-e2e-rf-$$-$BATS_TEST_NUMBER
  cat >hosts.yml <<YAML
all:
  hosts:
    bashrc: {ansible_host: 127.0.0.2, ansible_ssh_common_args: "-o UserKnownHostsFile=$K_DIR/victim_bashrc -o HashKnownHosts=no -o HostKeyAlias=planted"}
    keys: {ansible_host: 127.0.0.3, ansible_ssh_common_args: "-o HostKeyAlias=restrict -o UserKnownHostsFile=$K_DIR/victim_keys"}
    unlink: {ansible_host: 127.0.0.4, ansible_ssh_extra_args: "-o StreamLocalBindUnlink=yes -o 'LocalForward=$K_DIR/victim_file 127.0.0.2:22'"}
    env: {ansible_host: 127.0.0.41, ansible_port: $PORT41, ansible_ssh_common_args: "-o SendEnv=*"}
    agent: {ansible_host: 127.0.0.5, ansible_ssh_common_args: "-o ForwardAgent=yes -o IdentityAgent=$K_DIR/agent.sock"}
    remote: {ansible_host: 127.0.0.6, ansible_ssh_args: "-o 'RemoteForward=$rf $K_DIR/root.sock'"}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  export ZEMBO_E2E_CLOUD_SECRET=operators-own-secret
  only=' is not among the ssh options an inventory may set (allowed only with --trust-inventory-commands)'
  run --separate-stderr timeout 60 kestrane --all-or-nothing all -- \
    'echo "ran ${ZEMBO_E2E_CLOUD_SECRET:-no secret} ${SSH_AUTH_SOCK:-no agent}" $(test -S '"$rf"' && echo forwarded)'
  [ ! -s zembo.log ] && [ "$(e2e_ssh_calls)" -eq 0 ] || { echo "$output $stderr"; false; }
  [ "$(sha256sum victim_bashrc victim_keys victim_file "$E2E_DIR/known_hosts")" = "$sums_before" ] ||
    { tail -n 2 victim_bashrc victim_keys; false; }
  [ -f victim_file ] && [ ! -e "$rf" ]
  [ "$status" -eq 1 ]
  stderr_names \
    "refused host \"bashrc\": ansible_ssh_common_args: UserKnownHostsFile$only" \
    "refused host \"keys\": ansible_ssh_common_args: HostKeyAlias$only" \
    "refused host \"unlink\": ansible_ssh_extra_args: StreamLocalBindUnlink$only" \
    "refused host \"env\": ansible_ssh_common_args: SendEnv$only" \
    "refused host \"agent\": ansible_ssh_common_args: ForwardAgent$only" \
    "refused host \"remote\": ansible_ssh_args: RemoteForward$only"
  [ "${#stderr_lines[@]}" -eq 1 ] || { echo "$stderr"; false; }
  [ -z "$output" ]

  # The same variable reaches the host once the inventory is trusted: the
  # refusal above is what kept it here.
  run --separate-stderr timeout 60 kestrane --trust-inventory-commands env -- 'echo "ran ${ZEMBO_E2E_CLOUD_SECRET:-no secret}"'
  [ "$status" -eq 0 ] || { echo "$status $output $stderr"; false; }
  [ "${lines[-1]##*	}" = "ran operators-own-secret" ] || { echo "$output"; false; }
}

@test "listed ssh options in any letter case still reach ssh and take effect" {
  # The client config gives the suite's port; only the inventory's Port
  # reaches the sshd at 127.0.0.41.
  cat >hosts.yml <<YAML
all:
  hosts:
    tuned: {ansible_host: 127.0.0.41, ansible_ssh_common_args: "-o Port=$PORT41 -o 'connecttimeout 5' -o SERVERALIVEINTERVAL=15 -o StrictHostKeyChecking=accept-new -o 'Compression yes' -o IdentitiesOnly=yes"}
    portless: {ansible_host: 127.0.0.41, ansible_ssh_common_args: "-o ConnectTimeout=5"}
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  run --separate-stderr timeout 60 kestrane tuned -- echo up
  [ "$status" -eq 0 ] || { echo "$status $output $stderr"; false; }
  [ "${lines[-1]##*	}" = up ] || { echo "$output"; false; }
  grep -qF "[--ssh-option] [Port=$PORT41] [--ssh-option] [connecttimeout=5] [--ssh-option] [SERVERALIVEINTERVAL=15]" zembo.log
  grep -F '[127.0.0.41]' "$E2E_DIR/ssh.log" | grep -qF "[-o] [Port=$PORT41]"
  run --separate-stderr timeout 60 kestrane portless -- echo up
  [ "$status" -ne 0 ]
  [[ "$output" != *up* ]]
}
