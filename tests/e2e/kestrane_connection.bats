#!/usr/bin/env bats
# Connection and become variables of real inventories: each is honoured as
# Ansible honours it, or its host is refused by name before anything runs.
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

# A system user that root and the suite's test user may sudo to (the test
# user with its password), in a sudoers file of this file's own: other suites
# rewrite the suite's one while they run.
become_user_setup() {
  id "$BECOME_USER" >/dev/null 2>&1 || useradd -r -M -s /bin/sh "$BECOME_USER"
  printf '%s ALL=(%s) ALL\n' "$E2E_TEST_USER" "$BECOME_USER" >/etc/sudoers.d/zembo-e2e-become.tmp
  chmod 0440 /etc/sudoers.d/zembo-e2e-become.tmp
  mv /etc/sudoers.d/zembo-e2e-become.tmp /etc/sudoers.d/zembo-e2e-become
}

@test "a become user runs the command as that user, with its flags, in both forms" {
  become_user_setup
  cat >hosts.ini <<INI
[fleet]
asroot ansible_host=127.0.0.2 ansible_become=true ansible_become_user=$BECOME_USER
astest ansible_host=127.0.0.3 ansible_user=$E2E_TEST_USER ansible_become=true ansible_become_user=$BECOME_USER ansible_become_pass="$E2E_SUDO_PASS" ansible_become_flags='-H'
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  run --separate-stderr timeout 60 kestrane all -- id -un
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(printf '%s\n' "${lines[@]}" | grep -cx "$BECOME_USER")" -eq 2 ] || { echo "$output"; false; }

  # The script form: the work directory is the login user's, yet the become
  # user reads the script and its files there; -H gives that user's home.
  mkdir proj
  printf 'data\n' >proj/data.txt
  printf 'echo "$(id -un) $(cat data.txt) $HOME"\n' >proj/s.sh
  home=$(getent passwd "$BECOME_USER" | cut -d: -f6)
  run --separate-stderr timeout 60 kestrane astest proj/s.sh
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "${lines[-1]}" = "$BECOME_USER data $home" ] || { echo "$output"; false; }
  grep -F -- "-H" zembo.log | grep -qF "[--sudo-user] [$BECOME_USER]"
}

@test "refused hosts under --all-or-nothing: one error names every one with its variable, nothing runs, no file is touched" {
  cat >hosts.yml <<YAML
all:
  hosts:
    fine: {ansible_host: 127.0.0.2}
    su: {ansible_host: 127.0.0.3, ansible_become: true, ansible_become_method: su}
    doas: {ansible_host: 127.0.0.4, ansible_become: true, ansible_become_method: doas}
    flagu: {ansible_host: 127.0.0.5, ansible_become: true, ansible_become_flags: "-H -u root"}
    docker: {ansible_connection: docker}
    pass: {ansible_host: 127.0.0.6, ansible_password: hunter2}
    proxy: {ansible_host: 127.0.0.7, ansible_ssh_common_args: "-o ProxyCommand='touch $K_DIR/proxied'"}
    templated: {ansible_host: "{{ inventory_hostname }}.lan"}
    vaulted:
      ansible_host: 127.0.0.8
      ansible_become_pass: !vault |
        \$ANSIBLE_VAULT;1.1;AES256
        6231363732346433393166376262633232663264373539636537346338626265393163383533
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  printf 'touch %s/ran\n' "$K_DIR" >s.sh
  e2e_clear_ssh_log
  want='Error: refused host "su": ansible_become_method "su": only sudo is supported; '
  want+='refused host "doas": ansible_become_method "doas": only sudo is supported; '
  want+='refused host "flagu": ansible_become_flags: "-u" would let sudo run something other than zembo'"'"'s command; '
  want+='refused host "docker": ansible_connection "docker": connection type not supported (only ssh, paramiko, smart and local); '
  want+='refused host "pass": ansible_password: password login is not supported; use a key or an agent; '
  want+='refused host "proxy": ansible_ssh_common_args: ProxyCommand runs a command on this machine (allowed only with --trust-inventory-commands); '
  want+='refused host "templated": ansible_host: holds a template (kestrane does not render them); '
  want+='refused host "vaulted": ansible_become_pass: not plain text (kestrane does not decrypt vaults or read structures)'
  run --separate-stderr timeout 60 kestrane --all-or-nothing all ./s.sh
  [ "$status" -eq 1 ]
  # Ansible lists the hosts in its own order; the error follows it.
  [ "$(printf '%s' "$stderr" | sed 's/; refused/\nrefused/g; s/^Error: //' | sort)" = "$(printf '%s' "$want" | sed 's/; refused/\nrefused/g; s/^Error: //' | sort)" ] || { echo "$stderr"; false; }
  [ "${#stderr_lines[@]}" -eq 1 ]
  [ "$output" = "" ]
  [ ! -s zembo.log ] && [ "$(e2e_ssh_calls)" -eq 0 ]
  [ ! -e ran ] && [ ! -e proxied ]

  # With the option, only the ProxyCommand host is no longer refused.
  run --separate-stderr timeout 60 kestrane --all-or-nothing --trust-inventory-commands all ./s.sh
  [ "$status" -eq 1 ]
  [[ "$stderr" != *'"proxy"'* && "$stderr" == *'refused host "su"'* ]]
  [ ! -s zembo.log ] && [ ! -e ran ] && [ ! -e proxied ]
}

@test "a refused host is one host: the others run, and it shows as refused in the summary, the report, JUnit and --retry" {
  cat >hosts.yml <<YAML
all:
  hosts:
    good1: {ansible_host: 127.0.0.2}
    win: {ansible_host: 127.0.0.3, ansible_connection: winrm}
    good2: {ansible_host: 127.0.0.4}
    vaulted:
      ansible_host: 127.0.0.5
      ansible_become_pass: !vault |
        \$ANSIBLE_VAULT;1.1;AES256
        6231363732346433393166376262633232663264373539636537346338626265393163383533
YAML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  run --separate-stderr timeout 60 kestrane --summary --report r.json --junit j.xml all -- echo ran
  # Two hosts did not run: the status counts them as parallel counts failed jobs.
  [ "$status" -eq 2 ] || { echo "$status: $stderr"; false; }
  [ "$(printf '%s\n' "${lines[@]}" | tr '\t' ' ' | sort)" = "$(printf '127.0.0.2 ran\n127.0.0.4 ran')" ]
  [ "$(grep -c . zembo.log)" -eq 2 ]
  [[ "$stderr" == *'kestrane: refused host "win": ansible_connection "winrm": connection type not supported'* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *'kestrane: refused host "vaulted": ansible_become_pass: not plain text'* ]]
  printf '%s\n' "${stderr_lines[@]}" | grep -qE '^win +refused +- +- +ansible_connection "winrm": connection type not supported'
  printf '%s\n' "${stderr_lines[@]}" | grep -qx '2 of 4 hosts succeeded'
  python3 - <<'PY'
import json
r = json.load(open("r.json"))
by = {h["target"]: h for h in r["hosts"]}
assert r["counts"] == {"hosts": 4, "succeeded": 2, "failed": 2}, r["counts"]
assert by["win"]["outcome"] == "refused" and "winrm" in by["win"]["stderr"], by["win"]
assert by["vaulted"]["outcome"] == "refused", by["vaulted"]
assert by["127.0.0.2"]["outcome"] == "ok", by
PY
  grep -qF '<failure type="refused" message="refused">ansible_connection &quot;winrm&quot;' j.xml || { cat j.xml; false; }

  # Mended, the refused host runs on --retry; the one still refused stays so.
  sed -i 's/ansible_connection: winrm/ansible_connection: ssh/' hosts.yml
  : >zembo.log
  run --separate-stderr timeout 60 kestrane --retry r.json all -- echo ran
  [ "$status" -eq 1 ] || { echo "$status: $stderr"; false; }
  [ "$(printf '%s\n' "${lines[@]}" | tr '\t' ' ')" = "127.0.0.3 ran" ]
  [ "$stderr" = "$(printf 'kestrane: refused host "vaulted": ansible_become_pass: not plain text (kestrane does not decrypt vaults or read structures)')" ]
}

@test "local runs here as the invoking user, without ssh, address, user or port" {
  cat >hosts.ini <<INI
ctl ansible_connection=local ansible_host=127.0.0.2 ansible_user=deploy ansible_port=2222
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  e2e_clear_ssh_log
  run --separate-stderr timeout 60 kestrane ctl -- 'echo "$(id -un) ${SSH_CONNECTION:-here}"'
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "${lines[-1]##*	}" = "$(id -un) here" ] || { echo "$output"; false; }
  [ "$(e2e_ssh_calls)" -eq 0 ]
  grep -qxF "[localhost] [--] [echo \"\$(id -un) \${SSH_CONNECTION:-here}\"] " zembo.log
}

@test "ansible_private_key_file names the key, before the older name" {
  cp "$E2E_DIR/client_key" key-new && cp "$E2E_DIR/client_key" key-old
  chmod 600 key-new key-old
  cat >hosts.ini <<INI
both ansible_host=127.0.0.2 ansible_private_key_file=$K_DIR/key-new ansible_ssh_private_key_file=/nonexistent
newer ansible_host=127.0.0.3 ansible_private_key_file=$K_DIR/key-new
older ansible_host=127.0.0.4 ansible_ssh_private_key_file=$K_DIR/key-old
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  e2e_clear_ssh_log
  run --separate-stderr timeout 60 kestrane all -- echo up
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(printf '%s\n' "${lines[@]}" | grep -cx up)" -eq 3 ] || { echo "$output"; false; }
  grep -F '[127.0.0.2]' "$E2E_DIR/ssh.log" | grep -qF "[-i] [$K_DIR/key-new]"
  grep -F '[127.0.0.3]' "$E2E_DIR/ssh.log" | grep -qF "[-i] [$K_DIR/key-new]"
  grep -F '[127.0.0.4]' "$E2E_DIR/ssh.log" | grep -qF "[-i] [$K_DIR/key-old]"
}

# A network namespace of its own, held by a sleeping process, with its
# loopback up: there an address of this machine's loopback leads elsewhere.
hidden_net_start() {
  unshare --net sleep 300 &
  echo $! >"$K_DIR/net.pid"
  local i
  for i in $(seq 1 50); do
    nsenter --net="/proc/$(cat "$K_DIR/net.pid")/ns/net" ip link set lo up 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Tears down what the bastion test started, each by its own pid.
hidden_net_stop() {
  [ -s "$K_DIR/hidden/sshd.pid" ] && kill "$(cat "$K_DIR/hidden/sshd.pid")" 2>/dev/null
  [ -s "$K_DIR/net.pid" ] && kill "$(cat "$K_DIR/net.pid")" 2>/dev/null
  e2e_sshd_extra_stop "$E2E_DIR" "decoy-$BATS_TEST_NUMBER"
  true
}

teardown() { hidden_net_stop; }

# An sshd config of the suite's keys that says where it runs ($2: its name).
side_config() {
  local file=$1 side=$2
  shift 2
  {
    echo "HostKey $E2E_DIR/host_key"
    e2e_sshd_key_only "$E2E_DIR"
    echo "AcceptEnv LC_*"
    echo "SetEnv SHLVL=1 ZEMBO_E2E_SIDE=$side"
    echo "LogLevel ERROR"
    for line in "$@"; do echo "$line"; done
  } >"$file"
}

# 127.0.0.30 reaches the "decoy" sshd here and the "target" sshd in the hidden
# network, at one port (only the target sets ZEMBO_E2E_SIDE); the bastion is an sshd started for each connection
# inside the hidden network, named "zembo-bastion" in a client config of this
# test. So only a connection through the bastion reaches the target.
bastion_setup() {
  hidden_net_start
  e2e_sshd_extra_start "$E2E_DIR" "decoy-$BATS_TEST_NUMBER" 127.0.0.30 "AcceptEnv LC_*"
  PORT30=$(cat "$E2E_DIR/decoy-$BATS_TEST_NUMBER/port")
  mkdir -p hidden
  side_config hidden/sshd_config target "Port $PORT30" "ListenAddress 127.0.0.30" \
    "PidFile $K_DIR/hidden/sshd.pid"
  side_config hidden/bastion_config bastion
  local net="/proc/$(cat net.pid)/ns/net" i
  nsenter --net="$net" /usr/sbin/sshd -f "$K_DIR/hidden/sshd_config" -E "$K_DIR/hidden/sshd.log"
  for i in $(seq 1 50); do
    [ -s hidden/sshd.pid ] && nsenter --net="$net" bash -c "exec 3<>/dev/tcp/127.0.0.30/$PORT30" 2>/dev/null && break
    sleep 0.1
  done
  BASTION_CMD="nsenter --net=$net /usr/sbin/sshd -i -f $K_DIR/hidden/bastion_config"
  {
    echo "Host zembo-bastion"
    echo "  ProxyCommand $BASTION_CMD"
    echo "  HostKeyAlias zembo-bastion"
    cat "$E2E_DIR/ssh_config"
  } >ssh_config
  echo "zembo-bastion $(cut -d' ' -f1,2 "$E2E_DIR/host_key.pub")" >known_hosts
  cat "$E2E_DIR/known_hosts" >>known_hosts
  sed -i "s|UserKnownHostsFile .*|UserKnownHostsFile $K_DIR/known_hosts|" ssh_config
  # The ssh on PATH uses this config, also for the ssh that ProxyJump starts.
  cat >bin/ssh <<WRAPPER
#!/bin/sh
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"$K_DIR/ssh.log"
exec /usr/bin/ssh -F "$K_DIR/ssh_config" "\$@"
WRAPPER
  chmod 755 bin/ssh
}

@test "a ProxyJump in the ssh arguments is honoured; without it the same address reaches another sshd" {
  bastion_setup
  cat >hosts.ini <<INI
jumped ansible_host=127.0.0.30 ansible_port=$PORT30 ansible_ssh_common_args='-J zembo-bastion -o ServerAliveInterval=30'
direct ansible_host=127.0.0.30 ansible_port=$PORT30
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  run --separate-stderr timeout 60 kestrane jumped -- 'echo ${ZEMBO_E2E_SIDE:-decoy}'
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "${lines[-1]##*	}" = "target" ] || { echo "$output"; false; }
  grep -qF "[--ssh-option] [ProxyJump=zembo-bastion] [--ssh-option] [ServerAliveInterval=30]" zembo.log
  run --separate-stderr timeout 60 kestrane direct -- 'echo ${ZEMBO_E2E_SIDE:-decoy}'
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "${lines[-1]##*	}" = "decoy" ] || { echo "$output"; false; }
}

@test "a ProxyCommand is refused without --trust-inventory-commands and honoured with it" {
  bastion_setup
  # The command connects to the target in the hidden network.
  cat >hidden/connect <<SCRIPT
#!/bin/sh
exec nsenter --net=/proc/$(cat net.pid)/ns/net bash -c 'exec 3<>/dev/tcp/127.0.0.30/$PORT30; cat <&3 & cat >&3'
SCRIPT
  chmod 755 hidden/connect
  cat >hosts.ini <<INI
proxied ansible_host=127.0.0.30 ansible_port=$PORT30 ansible_ssh_extra_args="-o ProxyCommand=$K_DIR/hidden/connect"
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  run --separate-stderr timeout 60 kestrane proxied -- 'echo ${ZEMBO_E2E_SIDE:-decoy}'
  [ "$status" -eq 1 ]
  [ "$stderr" = 'kestrane: refused host "proxied": ansible_ssh_extra_args: ProxyCommand runs a command on this machine (allowed only with --trust-inventory-commands)' ]
  [ ! -s zembo.log ]
  run --separate-stderr timeout 60 kestrane --trust-inventory-commands proxied -- 'echo ${ZEMBO_E2E_SIDE:-decoy}'
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "${lines[-1]##*	}" = "target" ] || { echo "$output"; false; }
}
