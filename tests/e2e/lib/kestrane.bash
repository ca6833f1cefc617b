# Helpers for the kestrane end-to-end tests. Load with `load lib/kestrane`
# after lib/common; call kestrane_setup from setup().
#
# Each test gets a scratch directory as its working directory, with Ansible's
# own state kept inside it and no Ansible inventory or configuration in force
# until the test writes one.

kestrane_setup() {
  K_DIR=$(e2e_scratch)
  cd "$K_DIR" || return 1
  export ANSIBLE_HOME=$K_DIR/.ansible ANSIBLE_LOCAL_TEMP=$K_DIR/.ansible/tmp
  export ANSIBLE_CONFIG=$K_DIR/ansible.cfg
  : >"$ANSIBLE_CONFIG"
  unset ANSIBLE_INVENTORY PARALLEL_SHELL ZEMBO_VAL_SUDO_PASS
}

# Writes an INI inventory to $K_DIR/hosts.ini and points ANSIBLE_INVENTORY at it:
# web1 web2 in web, db1 in db, web1 db1 in prod, on 127.0.0.2 .. 127.0.0.4.
kestrane_ini_inventory() {
  cat >"$K_DIR/hosts.ini" <<INI
[web]
web1 ansible_host=127.0.0.2
web2 ansible_host=127.0.0.3
[db]
db1 ansible_host=127.0.0.4
[prod]
web1
db1
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
}

# Puts a zembo first on PATH that logs each argument vector to $K_DIR/zembo.log
# as one line of [word] groups and then runs the built zembo.
kestrane_log_zembo() {
  mkdir -p "$K_DIR/bin"
  cat >"$K_DIR/bin/zembo" <<WRAPPER
#!/bin/bash
{ for a in "\$@"; do printf '[%s] ' "\$a"; done; echo; } >>"$K_DIR/zembo.log"
exec "$E2E_BUILD/src/zembo/zembo" "\$@"
WRAPPER
  chmod 755 "$K_DIR/bin/zembo"
  : >"$K_DIR/zembo.log"
  export PATH="$K_DIR/bin:$PATH"
}
