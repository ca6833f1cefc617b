#!/usr/bin/env bats
# Host patterns resolved by the real ansible-inventory and ansible against
# inventories of every kind, and the inventory failures.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
}

# The "[kestrane] <what>: ..." progress line of the last run.
progress_line() { printf '%s\n' "${stderr_lines[@]}" | grep -F "[kestrane] $1" || true; }

@test "groups, intersections and unions resolve to inventory hosts in Ansible's order" {
  kestrane_ini_inventory
  run --separate-stderr kestrane -v 'web:&prod' db -- true
  [ "$status" -eq 0 ]
  [ "$(progress_line Pattern)" = "[kestrane] Pattern: web:&prod:db" ]
  [ "$(progress_line 'Inventory hosts')" = "[kestrane] Inventory hosts: web1 db1" ]
  [ "$(progress_line Running)" = "[kestrane] Running on 2 host(s): web1 (127.0.0.2) db1 (127.0.0.4)" ]

  run --separate-stderr kestrane -v web '!web2' -- true
  [ "$(progress_line 'Inventory hosts')" = "[kestrane] Inventory hosts: web1" ]
}

@test "a pattern without hosts ends the run" {
  kestrane_ini_inventory
  run --separate-stderr kestrane nosuch other.example.com -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = 'Error: no inventory match for "nosuch:other.example.com" (use zembo directly for ad-hoc hosts)' ]
}

@test "inventory failures: missing path, no inventory, a broken one, the marker in a value" {
  export ANSIBLE_INVENTORY=$K_DIR/none.ini
  run --separate-stderr kestrane all -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: ANSIBLE_INVENTORY is set to \"$K_DIR/none.ini\" but file does not exist" ]

  # ansible-core reports this on its standard error and still succeeds.
  unset ANSIBLE_INVENTORY
  printf '[defaults]\ninventory = %s/nowhere\n' "$K_DIR" >"$ANSIBLE_CONFIG"
  run --separate-stderr kestrane all -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: no Ansible inventory configured. Set ANSIBLE_INVENTORY or configure ansible.cfg" ]

  printf '[web\nweb1 = =\n' >broken.ini
  export ANSIBLE_INVENTORY=$K_DIR/broken.ini ANSIBLE_INVENTORY_UNPARSED_FAILED=true
  run --separate-stderr kestrane all -- true
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: failed to parse Ansible inventory: [WARNING]:  * Failed to parse "* ]]
  [[ "$stderr" == *"Unable to parse"* ]]
  # Ansible's own line end stays, so the message is followed by an empty line.
  kestrane all -- true 2>err || true
  [ "$(tail -c 2 err | od -An -c | tr -d ' ')" = '\n\n' ]

  unset ANSIBLE_INVENTORY_UNPARSED_FAILED
  printf 'web1 ansible_host=127.0.0.2 note="No inventory was parsed"\n' >marker.ini
  export ANSIBLE_INVENTORY=$K_DIR/marker.ini
  run --separate-stderr kestrane all -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: no Ansible inventory configured. Set ANSIBLE_INVENTORY or configure ansible.cfg" ]
}

@test "a YAML inventory directory with group_vars and host_vars gives each host its options" {
  mkdir -p inv/group_vars inv/host_vars
  cat >inv/hosts.yml <<YAML
all:
  children:
    web:
      hosts:
        web1:
        web2:
YAML
  printf 'ansible_user: %s\n' "$E2E_TEST_USER" >inv/group_vars/web.yml
  printf 'ansible_host: 127.0.0.2\nansible_port: %s\n' "$E2E_PORT" >inv/host_vars/web1.yml
  printf 'ansible_host: 127.0.0.3\n' >inv/host_vars/web2.yml
  export ANSIBLE_INVENTORY=$K_DIR/inv
  run --separate-stderr kestrane -v web -- id -un
  [ "$status" -eq 0 ] || { echo "$output $stderr"; false; }
  [ "$(progress_line 'Running')" = "[kestrane] Running on 2 host(s): web1 ($E2E_TEST_USER@127.0.0.2) web2 ($E2E_TEST_USER@127.0.0.3)" ]
  [ "$(progress_line '    ansible_port')" = "[kestrane]     ansible_port: $E2E_PORT" ]
  printf '%s\n' "${lines[@]}" | grep -qx "=== $E2E_TEST_USER@127.0.0.2 ==="
  printf '%s\n' "${lines[@]}" | grep -qx "=== $E2E_TEST_USER@127.0.0.3 ==="
  [ "$(printf '%s\n' "${lines[@]}" | grep -c "^$E2E_TEST_USER\$")" -eq 2 ]
}

@test "a dynamic inventory script, with and without _meta" {
  cat >dyn.sh <<'SCRIPT'
#!/bin/sh
# Lists two hosts; with META=1 their variables come in _meta, else through --host.
case "$1" in
  --list)
    if [ "$META" = 1 ]; then
      echo '{"app": {"hosts": ["a1", "a2"]}, "_meta": {"hostvars": {"a1": {"ansible_host": "127.0.0.5"}, "a2": {"ansible_host": "127.0.0.6"}}}}'
    else
      echo '{"app": {"hosts": ["a1", "a2"]}}'
    fi ;;
  --host)
    case "$2" in
      a1) echo '{"ansible_host": "127.0.0.5"}' ;;
      *) echo '{"ansible_host": "127.0.0.6"}' ;;
    esac ;;
esac
SCRIPT
  chmod 755 dyn.sh
  export ANSIBLE_INVENTORY=$K_DIR/dyn.sh
  for meta in 1 0; do
    run --separate-stderr env META=$meta kestrane app -- echo up
    [ "$status" -eq 0 ] || { echo "META=$meta: $stderr"; false; }
    [ "$(printf '%s\n' "${lines[@]}" | sort | tr '\t' ' ')" = "$(printf '127.0.0.5 up\n127.0.0.6 up')" ]
  done
}

@test "the list and the pattern look-ups run at once; hosts missing from _meta get no --host look-up" {
  # Each Ansible program is wrapped to note its start and end around the real one.
  mkdir -p bin
  local prog real
  for prog in ansible-inventory ansible; do
    real=$(command -v "$prog")
    cat >"bin/$prog" <<WRAPPER
#!/bin/sh
echo "start $prog \$1" >>"$K_DIR/ansible.log"
"$real" "\$@"; rc=\$?
echo "end $prog \$1" >>"$K_DIR/ansible.log"
exit \$rc
WRAPPER
    chmod 755 "bin/$prog"
  done
  # Hosts without variables are left out of the list's hostvars, which
  # ansible-inventory prints complete: kestrane asks no --host for them.
  printf '[app]\n127.0.0.2\n127.0.0.3\n' >plain.ini
  export ANSIBLE_INVENTORY=$K_DIR/plain.ini
  PATH=$K_DIR/bin:$PATH run --separate-stderr kestrane -v app -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(sed -n 1,2p ansible.log | sort)" = "$(printf 'start ansible app\nstart ansible-inventory --list')" ]
  [ "$(sed -n 3,4p ansible.log | sort)" = "$(printf 'end ansible app\nend ansible-inventory --list')" ]
  [ "$(sed -n '5,$p' ansible.log)" = "" ] || { cat ansible.log; false; }
  # The progress lines keep their order.
  [ "$(printf '%s\n' "${stderr_lines[@]}" | grep -E 'Loading|Pattern|Inventory hosts')" = "$(cat <<'LINES'
[kestrane] Loading Ansible inventory...
[kestrane] Pattern: app
[kestrane] Inventory hosts: 127.0.0.2 127.0.0.3
LINES
)" ]
}

@test "duplicate targets run once; different users make different targets" {
  cat >dup.ini <<INI
one ansible_host=127.0.0.2
two ansible_host=127.0.0.2
three ansible_host=127.0.0.2 ansible_user=$E2E_TEST_USER
INI
  export ANSIBLE_INVENTORY=$K_DIR/dup.ini
  run --separate-stderr kestrane -v all -- id -un
  [ "$status" -eq 0 ]
  [ "$(progress_line Skipping)" = "[kestrane] Skipping duplicate: two (127.0.0.2)" ]
  [ "$(progress_line Running)" = "[kestrane] Running on 2 host(s): one (127.0.0.2) three ($E2E_TEST_USER@127.0.0.2)" ]
  [ "$(printf '%s\n' "${lines[@]}" | tr '\t' ' ' | sort)" = "$(printf '127.0.0.2 root\n%s@127.0.0.2 %s' "$E2E_TEST_USER" "$E2E_TEST_USER")" ]
}

@test "ANSIBLE_INVENTORY with several comma-separated sources is Ansible's to judge" {
  printf '[web]\nweb1 ansible_host=127.0.0.2\n' >a.ini
  printf 'db:\n  hosts:\n    db1: {ansible_host: 127.0.0.3}\n' >b.yml
  export ANSIBLE_INVENTORY=$K_DIR/a.ini,$K_DIR/b.yml
  run --separate-stderr kestrane -v all -- true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(progress_line Running)" = "[kestrane] Running on 2 host(s): web1 (127.0.0.2) db1 (127.0.0.3)" ]

  # A missing source among them is Ansible's warning; none at all is an error, as with one.
  export ANSIBLE_INVENTORY=$K_DIR/a.ini,$K_DIR/none.ini
  run --separate-stderr kestrane -v all -- true
  [ "$status" -eq 0 ]
  [ "$(progress_line Running)" = "[kestrane] Running on 1 host(s): web1 (127.0.0.2)" ]
  export ANSIBLE_INVENTORY=$K_DIR/none.ini,$K_DIR/none.yml
  run --separate-stderr kestrane all -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: no Ansible inventory configured. Set ANSIBLE_INVENTORY or configure ansible.cfg" ]
}

@test "hosts without variables start ansible-inventory once; a stand-in without _meta is asked --host" {
  mkdir -p bin
  real=$(command -v ansible-inventory)
  cat >bin/ansible-inventory <<WRAPPER
#!/bin/sh
echo "\$*" >>"$K_DIR/inventory.log"
exec "$real" "\$@"
WRAPPER
  chmod 755 bin/ansible-inventory
  { echo '[app]'; for i in $(seq 1 20); do echo "h$i"; done; } >bare.ini
  export ANSIBLE_INVENTORY=$K_DIR/bare.ini
  PATH=$K_DIR/bin:$PATH run --separate-stderr timeout 120 kestrane --dry-run app -- true
  [ "$(cat inventory.log)" = "--list" ] || { cat inventory.log; false; }

  # A stand-in that prints no _meta: its hosts' variables come from --host.
  cat >bin/ansible-inventory <<'STANDIN'
#!/bin/sh
echo "$*" >>"$K_DIR/inventory.log"
case "$1" in
  --list) echo '{"app": {"hosts": ["h1", "h2"]}}' ;;
  --host) [ "$2" = h1 ] && echo '{"ansible_host": "127.0.0.2"}' || echo '{"ansible_host": "127.0.0.3"}' ;;
esac
STANDIN
  sed -i "s|\$K_DIR|$K_DIR|" bin/ansible-inventory
  : >inventory.log
  printf '[app]\nh1\nh2\n' >two.ini
  ANSIBLE_INVENTORY=$K_DIR/two.ini PATH=$K_DIR/bin:$PATH run --separate-stderr timeout 120 kestrane app -- echo up
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(cat inventory.log)" = "$(printf -- '--list\n--host h1\n--host h2')" ] || { cat inventory.log; false; }
  [ "$(printf '%s\n' "${lines[@]}" | grep -c 'up$')" -eq 2 ]
}
