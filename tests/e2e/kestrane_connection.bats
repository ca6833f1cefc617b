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

@test "refused hosts: one error names every one with its variable, nothing runs, no file is touched" {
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
  run --separate-stderr timeout 60 kestrane all ./s.sh
  [ "$status" -eq 1 ]
  # Ansible lists the hosts in its own order; the error follows it.
  [ "$(printf '%s' "$stderr" | sed 's/; refused/\nrefused/g; s/^Error: //' | sort)" = "$(printf '%s' "$want" | sed 's/; refused/\nrefused/g; s/^Error: //' | sort)" ] || { echo "$stderr"; false; }
  [ "${#stderr_lines[@]}" -eq 1 ]
  [ "$output" = "" ]
  [ ! -s zembo.log ] && [ "$(e2e_ssh_calls)" -eq 0 ]
  [ ! -e ran ] && [ ! -e proxied ]

  # With the option, only the ProxyCommand host is no longer refused.
  run --separate-stderr timeout 60 kestrane --trust-inventory-commands all ./s.sh
  [ "$status" -eq 1 ]
  [[ "$stderr" != *'"proxy"'* && "$stderr" == *'refused host "su"'* ]]
  [ ! -s zembo.log ] && [ ! -e ran ] && [ ! -e proxied ]
}

@test "local runs here as the invoking user, without ssh, address, user or port" {
  cat >hosts.ini <<INI
ctl ansible_connection=local ansible_host=127.0.0.2 ansible_user=deploy ansible_port=2222
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  e2e_clear_ssh_log
  run --separate-stderr timeout 60 kestrane ctl -- 'echo "$(id -un) ${SSH_CONNECTION:-here}"'
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$output" = "localhost	$(id -un) here" ] || { echo "$output"; false; }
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
