#!/usr/bin/env bats
# Ansible's own configuration (ansible.cfg and the ANSIBLE_* variables), side
# by side with the real `ansible` on the same inventory: kestrane runs as the
# same users on the same hosts, each setting below the host's own variables.
# Through the real Ansible programs, parallel, zembo, sudo and sshd.

load lib/common
load lib/kestrane

BECOME_USER=zembobecome

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
}

# Who ran the command, one login per host, sorted: as Ansible ran it, and as
# kestrane did. Both take the pattern first.
ansible_users() {
  timeout 120 ansible "$1" -o -m command -a 'id -un' 2>&1 | sed -n 's/.*(stdout) //p' | sort
}
kestrane_users() {
  local pattern=$1
  shift
  timeout 120 kestrane "$@" "$pattern" -- id -un | grep -v '^=== ' | awk -F'\t' '{print $NF}' | sort
}

# Both must name the same users, and those are the ones given.
same_users() {
  local pattern=$1 want=$2 ansible kestrane
  ansible=$(ansible_users "$pattern")
  kestrane=$(kestrane_users "$pattern")
  [ "$ansible" = "$want" ] || { echo "ansible: $ansible, want $want"; return 1; }
  [ "$kestrane" = "$want" ] || { echo "kestrane: $kestrane, want $want"; return 1; }
}

become_user_setup() {
  id "$BECOME_USER" >/dev/null 2>&1 || useradd -r -M -s /bin/sh "$BECOME_USER"
}

@test "remote_user, become and become_user of ansible.cfg and of ANSIBLE_* log in and run as Ansible does" {
  become_user_setup
  cat >hosts.ini <<INI
[fleet]
plain ansible_host=127.0.0.2
own ansible_host=127.0.0.3 ansible_user=root
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  printf '[defaults]\nremote_user = %s\n' "$E2E_TEST_USER" >ansible.cfg
  same_users all "$(printf '%s\n%s' root "$E2E_TEST_USER")"

  # The same through the environment, with an empty configuration file.
  : >ansible.cfg
  ANSIBLE_REMOTE_USER=$E2E_TEST_USER same_users all "$(printf '%s\n%s' root "$E2E_TEST_USER")"

  # become_user for a host that becomes: as that user, not as root.
  cat >hosts.ini <<INI
[fleet]
becomes ansible_host=127.0.0.2 ansible_become=true
stays ansible_host=127.0.0.3
INI
  printf '[privilege_escalation]\nbecome_user = %s\n' "$BECOME_USER" >ansible.cfg
  same_users all "$(printf '%s\n%s' "$BECOME_USER" root | sort)"
  : >ansible.cfg
  ANSIBLE_BECOME_USER=$BECOME_USER same_users all "$(printf '%s\n%s' "$BECOME_USER" root | sort)"

  # become for every host: the test user becomes root with its password;
  # a host that says no stays the login user.
  cat >hosts.ini <<INI
[fleet]
up ansible_host=127.0.0.2 ansible_user=$E2E_TEST_USER ansible_become_pass="$E2E_SUDO_PASS"
down ansible_host=127.0.0.3 ansible_user=$E2E_TEST_USER ansible_become=false
INI
  printf '[privilege_escalation]\nbecome = True\n' >ansible.cfg
  same_users all "$(printf '%s\n%s' root "$E2E_TEST_USER")"
  : >ansible.cfg
  ANSIBLE_BECOME=true same_users all "$(printf '%s\n%s' root "$E2E_TEST_USER")"
}

@test "private_key_file, remote_port, ssh_common_args, timeout and forks reach zembo and parallel, and -v names their source" {
  cp "$E2E_DIR/client_key" "$K_DIR/key"
  chmod 600 "$K_DIR/key"
  printf '[fleet]\nweb1 ansible_host=127.0.0.2\nweb2 ansible_host=127.0.0.3\n' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  cat >ansible.cfg <<CFG
[defaults]
private_key_file = $K_DIR/key
remote_port = $E2E_PORT
timeout = 7
forks = 3
[ssh_connection]
ssh_common_args = -o User=$E2E_TEST_USER
CFG
  same_users all "$(printf '%s\n%s' "$E2E_TEST_USER" "$E2E_TEST_USER")"
  : >zembo.log
  run --separate-stderr timeout 120 kestrane -v all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(grep -c . zembo.log)" -eq 2 ]
  while read -r line; do
    [[ "$line" == "[--connect-timeout] [7] "* ]] || { cat zembo.log; false; }
    [[ "$line" == *"[--port] [$E2E_PORT] [--identity] [$K_DIR/key] [--ssh-option] [User=$E2E_TEST_USER]"* ]] || { cat zembo.log; false; }
  done <zembo.log
  printf '%s\n' "${stderr_lines[@]}" | grep -qF "[kestrane] Ansible configuration: ansible_private_key_file=$K_DIR/key ($K_DIR/ansible.cfg private_key_file)"
  printf '%s\n' "${stderr_lines[@]}" | grep -qF "[kestrane] Ansible configuration: --jobs 3 ($K_DIR/ansible.cfg forks)"
  printf '%s\n' "${stderr_lines[@]}" | grep -qF "[kestrane]   web1: from the Ansible configuration: ansible_port ansible_private_key_file ansible_ssh_common_args"

  # forks as parallel's -j; --jobs on the command line wins over it, and
  # ANSIBLE_FORKS over the file.
  local real
  real=$(command -v parallel)
  printf '#!/bin/sh\necho "$*" >>%s/parallel.log\nexec %s "$@"\n' "$K_DIR" "$real" >bin/parallel
  chmod 755 bin/parallel
  run --separate-stderr timeout 120 kestrane all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  run --separate-stderr timeout 120 kestrane --jobs 5 all -- true
  ANSIBLE_FORKS=2 run --separate-stderr timeout 120 kestrane all -- true
  [ "$(cut -d' ' -f1-3 parallel.log)" = "$(printf -- '--will-cite -j 3\n--will-cite -j 5\n--will-cite -j 2')" ] || { cat parallel.log; false; }
}

@test "settings that cannot be honoured are refused by name, the configuration's ssh arguments pass the inventory's check" {
  printf '[fleet]\nweb1 ansible_host=127.0.0.2\nweb2 ansible_host=127.0.0.3\n' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  e2e_clear_ssh_log
  # A setting of the whole run stops it (status 1); one that stands for a
  # host variable refuses each host it reaches (here both: status 2).
  local cases=(
    "[defaults]\nask_pass = True\n|1|Error: refused Ansible setting $K_DIR/ansible.cfg ask_pass: password prompts are not supported; use a key or an agent"
    "[ssh_connection]\nssh_executable = /usr/bin/ssh\n|1|Error: refused Ansible setting $K_DIR/ansible.cfg ssh_executable: not supported (kestrane cannot honour it)"
    "[ssh_connection]\nssh_args = -o ProxyCommand=none\n|2|kestrane: refused host \"web1\": $K_DIR/ansible.cfg ssh_args: ProxyCommand runs a command on this machine"
    "[ssh_connection]\nssh_args = -F -oProxyCommand=x\n|2|kestrane: refused host \"web1\": $K_DIR/ansible.cfg ssh_args: -F \"-oProxyCommand=x\" is not a plain file name"
    "[defaults]\ntransport = winrm\n|2|kestrane: refused host \"web1\": $K_DIR/ansible.cfg transport \"winrm\": connection type not supported"
    "[privilege_escalation]\nbecome = True\nbecome_method = su\n|2|kestrane: refused host \"web1\": $K_DIR/ansible.cfg become_method \"su\": only sudo is supported"
  )
  local c want
  for c in "${cases[@]}"; do
    printf "${c%%|*}" >ansible.cfg
    want=${c#*|}
    run --separate-stderr timeout 60 kestrane all -- true
    [ "$status" -eq "${want%%|*}" ] || { echo "$c: $status"; false; }
    [[ "$stderr" == "${want#*|}"* ]] || { echo "$c: $stderr"; false; }
  done
  ANSIBLE_BECOME_ASK_PASS=true run --separate-stderr timeout 60 kestrane all -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: refused Ansible setting ANSIBLE_BECOME_ASK_PASS: "* ]] || { echo "$stderr"; false; }
  [ "$(e2e_ssh_calls)" -eq 0 ]
  [ ! -s zembo.log ]
  # A host's own variable stands above the configuration's refused value.
  printf '[privilege_escalation]\nbecome_method = su\n' >ansible.cfg
  printf '[fleet]\nweb1 ansible_host=127.0.0.2 ansible_become_method=sudo\n' >hosts.ini
  run --separate-stderr timeout 60 kestrane all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
}

@test "a set-up without configuration starts no ansible-config; any setting starts it once, beside the look-ups" {
  mkdir -p bin
  local real
  real=$(command -v ansible-config)
  cat >bin/ansible-config <<WRAPPER
#!/bin/sh
echo "ansible-config \$*" >>"$K_DIR/config.log"
exec "$real" "\$@"
WRAPPER
  chmod 755 bin/ansible-config
  : >config.log
  printf '[fleet]\n127.0.0.2\n' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini PATH=$K_DIR/bin:$PATH
  # The empty ansible.cfg of the set-up and Ansible's own path variables.
  run --separate-stderr timeout 60 kestrane all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ ! -s config.log ]
  ANSIBLE_TIMEOUT=9 run --separate-stderr timeout 60 kestrane all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(cat config.log)" = "ansible-config dump -t all --only-changed --format json" ]
  grep -qF '[--connect-timeout] [9]' zembo.log
  : >config.log
  printf '[defaults]\nforks = 4\n' >ansible.cfg
  run --separate-stderr timeout 60 kestrane all -- true
  [ "$(grep -c . config.log)" -eq 1 ]
}

# An ssh configuration of the operator's own in $K_DIR/run, the directory both
# programs run in: two aliases that only it resolves, one of them logging in as
# the test user, and no key: the key comes from private_key_file. Includes
# nothing of the suite's, whose -F it replaces (ssh reads the last -F).
operator_ssh_config() {
  mkdir -p run
  cp "$E2E_DIR/client_key" key
  chmod 600 key
  cat >run/ssh.cfg <<CFG
Host zembo-cfg-a
  HostName 127.0.0.2
Host zembo-cfg-b
  HostName 127.0.0.3
  User $E2E_TEST_USER
Host *
  Port $E2E_PORT
  User root
  IdentitiesOnly yes
  UserKnownHostsFile $E2E_DIR/known_hosts
  GlobalKnownHostsFile /dev/null
  LogLevel ERROR
CFG
  printf '[fleet]\nzembo-cfg-a\nzembo-cfg-b\n' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
}

@test "-F in ssh_args, ssh_common_args, ssh_extra_args and ANSIBLE_SSH_ARGS: every ssh call reads that file, taken from the working directory as ansible takes it" {
  operator_ssh_config
  local want cfg
  want=$(printf '%s\n%s' root "$E2E_TEST_USER")
  cfg=$K_DIR/run/ssh.cfg
  # ansible.cfg text | the ANSIBLE_* variables, ";" between | zembo options
  local cases=(
    "[defaults]\nprivate_key_file = $K_DIR/key\n[ssh_connection]\nssh_args = -F ssh.cfg -C\n||"
    "[ssh_connection]\nssh_common_args = -Fssh.cfg\n|ANSIBLE_PRIVATE_KEY_FILE=$K_DIR/key|--one-connection"
    "[defaults]\nprivate_key_file = $K_DIR/key\n[ssh_connection]\nssh_extra_args = -F /nowhere/ssh.cfg -F ssh.cfg\n||"
    "|ANSIBLE_SSH_ARGS=-F ssh.cfg;ANSIBLE_PRIVATE_KEY_FILE=$K_DIR/key|"
    "|ANSIBLE_SSH_COMMON_ARGS=-F ssh.cfg;ANSIBLE_PRIVATE_KEY_FILE=$K_DIR/key|--one-connection"
  )
  local c text vars flags got v
  cd run
  for c in "${cases[@]}"; do
    text=${c%%|*} vars=${c#*|} flags=${vars#*|} vars=${vars%%|*}
    # shellcheck disable=SC2059
    printf "$text" >"$K_DIR/ansible.cfg"
    got=$(
      IFS=';'
      for v in $vars; do export "${v?}"; done
      ansible_users all
    )
    [ "$got" = "$want" ] || { echo "$c: ansible: $got"; false; }
    e2e_clear_ssh_log
    : >"$E2E_DIR/ssh.log-G"
    : >"$K_DIR/zembo.log"
    got=$(
      IFS=';'
      for v in $vars; do export "${v?}"; done
      IFS=' '
      # shellcheck disable=SC2086
      kestrane_users all $flags
    )
    [ "$got" = "$want" ] || { echo "$c: kestrane: $got"; cat "$K_DIR/zembo.log"; false; }
    # Each zembo names the file as a whole path, and each ssh call, the
    # query of the configuration included, gets it last after the wrapper's.
    [ "$(grep -c "\[--ssh-config\] \[$cfg\] " "$K_DIR/zembo.log")" -eq 2 ] || { echo "$c"; cat "$K_DIR/zembo.log"; false; }
    [ "$(e2e_ssh_calls)" -gt 0 ]
    ! e2e_ssh_log | grep -vF "[-F] [$cfg] " || { echo "$c"; false; }
    ! grep -vF "[-F] [$cfg] " "$E2E_DIR/ssh.log-G" || { echo "$c"; false; }
    if [ -z "$flags" ]; then
      [ "$(grep -c . "$E2E_DIR/ssh.log-G")" -eq 2 ] || { echo "$c"; cat "$E2E_DIR/ssh.log-G"; false; }
    fi
  done
  # -v says where the file came from.
  printf '[defaults]\nprivate_key_file = %s\n[ssh_connection]\nssh_args = -F ssh.cfg\n' "$K_DIR/key" >"$K_DIR/ansible.cfg"
  run --separate-stderr timeout 120 kestrane -v all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  printf '%s\n' "${stderr_lines[@]}" | grep -qF "[kestrane] Ansible configuration: ansible_ssh_args=-F ssh.cfg ($K_DIR/ansible.cfg ssh_args)"
  printf '%s\n' "${stderr_lines[@]}" | grep -qF "[kestrane]     ssh arguments: --ssh-config $cfg"
}

@test "an inventory's own -F is refused without --trust-inventory-commands, and read with it" {
  operator_ssh_config
  cd run
  printf '[fleet]\nzembo-cfg-a ansible_ssh_common_args="-F ssh.cfg"\nzembo-cfg-b\n' >"$K_DIR/hosts.ini"
  printf '[defaults]\nprivate_key_file = %s\n' "$K_DIR/key" >"$K_DIR/ansible.cfg"
  e2e_clear_ssh_log
  run --separate-stderr timeout 120 kestrane --all-or-nothing all -- id -un
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [ "$stderr" = "Error: refused host \"zembo-cfg-a\": ansible_ssh_common_args: \"-F\" is not supported (only -o, -J, -p, -l, -C, -4 and -6)" ] || { echo "$stderr"; false; }
  [ "$(e2e_ssh_calls)" -eq 0 ]
  # Trusted, the inventory's file is read for its own host alone.
  [ "$(kestrane_users zembo-cfg-a --trust-inventory-commands)" = root ]
  grep -qF "[--ssh-config] [$K_DIR/run/ssh.cfg]" "$K_DIR/zembo.log"
}

@test "a ConnectTimeout 2 in the operator's ssh configuration holds for a host that never answers, over zembo's default" {
  operator_ssh_config
  python3 "$BATS_TEST_DIRNAME/lib/stall_proxy.py" 127.0.0.5 "$E2E_PORT" "$K_DIR/proxy.port" 0 60 3>&- &
  local proxy=$! i
  for i in $(seq 1 50); do [ -s proxy.port ] && break; sleep 0.1; done
  printf 'Host zembo-cfg-silent\n  HostName 127.0.0.5\n  Port %s\n  ConnectTimeout 2\n' "$(cat proxy.port)" >run/silent.cfg
  cat run/ssh.cfg >>run/silent.cfg
  printf '[fleet]\nzembo-cfg-silent\n' >hosts.ini
  printf '[ssh_connection]\nssh_args = -F silent.cfg\n' >ansible.cfg
  # zembo's start and end, as this machine's clock sees them.
  cat >bin/zembo <<WRAPPER
#!/bin/bash
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"$K_DIR/zembo.log"
date +%s.%N >>"$K_DIR/zembo.times"
"$E2E_BUILD/src/zembo/zembo" "\$@"
status=\$?
date +%s.%N >>"$K_DIR/zembo.times"
exit \$status
WRAPPER
  e2e_clear_ssh_log
  cd run
  run --separate-stderr timeout 120 kestrane all -- true
  kill "$proxy" 2>/dev/null || true
  [ "$status" -ne 0 ]
  [[ "$stderr" == *"connection to zembo-cfg-silent timed out after 2 s"* ]] || { echo "$stderr"; false; }
  # 2 s and room for a loaded machine; zembo's default alone would be 10 s.
  awk 'NR == 1 { start = $1 } NR == 2 { exit !($1 - start < 9) }' "$K_DIR/zembo.times" || { cat "$K_DIR/zembo.times"; false; }
  ! e2e_ssh_log | grep -qF 'ConnectTimeout=' || { e2e_ssh_log; false; }
}
