#!/usr/bin/env bats
# Inventory variables turned into zembo options and forwarded values, through
# the real Ansible programs, parallel, zembo and the test sshd.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
}

@test "connection variables: user, port, private key and become with its password reach sudo" {
  cat >hosts.ini <<INI
[fleet]
plain ansible_host=127.0.0.2 ansible_port=$E2E_PORT ansible_ssh_private_key_file=$E2E_DIR/client_key
become ansible_host=127.0.0.3 ansible_user=$E2E_TEST_USER ansible_become=True ansible_become_pass="$E2E_SUDO_PASS"
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  e2e_clear_ssh_log
  run --separate-stderr kestrane -v fleet -- id -u
  [ "$status" -eq 0 ] || { echo "$output $stderr"; false; }
  [[ "$stderr" == *"[kestrane]     ansible_become_pass: -E SUDO_PASS=***"* ]]
  [[ "$stderr" == *"[kestrane]   { echo '=== $E2E_TEST_USER@127.0.0.3 ==='; ZEMBO_VAL_SUDO_PASS=*** zembo --sudo $E2E_TEST_USER@127.0.0.3 -- id -u; }"* ]]
  [[ "$stderr" != *"s3cret"* ]]
  [ "$(printf '%s\n' "${lines[@]}" | grep -A1 -x "=== $E2E_TEST_USER@127.0.0.3 ===" | tail -1)" = 0 ]
  e2e_ssh_log | grep -F "[127.0.0.2]" | grep -F "[-p] [$E2E_PORT]" | grep -qF "[-i] [$E2E_DIR/client_key]"
}

@test "ansible_become as inventories write it, and the older variable names, decide sudo" {
  local pw="ansible_become_pass=\"$E2E_SUDO_PASS\"" u=$E2E_TEST_USER
  cat >hosts.ini <<INI
[fleet]
old ansible_ssh_host=127.0.0.2 ansible_ssh_user=$u ansible_ssh_port=$E2E_PORT ansible_become=true ansible_sudo_pass="$E2E_SUDO_PASS"
yes ansible_host=127.0.0.3 ansible_user=$u ansible_become=yes $pw
one ansible_host=127.0.0.4 ansible_user=$u ansible_become=1 $pw
off ansible_host=127.0.0.5 ansible_user=$u ansible_become=false $pw
no ansible_host=127.0.0.6 ansible_user=$u ansible_become=No $pw
INI
  cat >hosts.yml <<YML
fleet:
  hosts:
    text:
      {ansible_host: 127.0.0.7, ansible_user: $u, ansible_become: " On ", ansible_become_pass: "$E2E_SUDO_PASS"}
    float:
      {ansible_host: 127.0.0.8, ansible_user: $u, ansible_become: 1.0, ansible_become_pass: "$E2E_SUDO_PASS"}
    two:
      {ansible_host: 127.0.0.9, ansible_user: $u, ansible_become: 2, ansible_become_pass: "$E2E_SUDO_PASS"}
YML
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini,$K_DIR/hosts.yml
  run --separate-stderr kestrane fleet -- id -u
  [ "$status" -eq 0 ] || { echo "$output $stderr"; false; }
  local uid n want
  uid=$(id -u "$u")
  for n in "2 0" "3 0" "4 0" "5 $uid" "6 $uid" "7 0" "8 0" "9 $uid"; do
    want=${n#* }
    [ "$(printf '%s\n' "${lines[@]}" | grep -A1 -x "=== $u@127.0.0.${n% *} ===" | tail -1)" = "$want" ] ||
      { echo "127.0.0.${n% *}: want $want in: $output"; false; }
  done
}

@test "the become password is on no process's command line while the runs go on" {
  # No ansible_become: the password is handed over all the same, and the run
  # does not depend on sudo.
  printf 'b1 ansible_host=127.0.0.4 ansible_user=%s ansible_become_password="%s"\n' \
    "$E2E_TEST_USER" "$E2E_SUDO_PASS" >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  local word=${E2E_SUDO_PASS%% *}
  printf '%s\n' "$word" >secret  # grep reads it from here, not from its arguments
  kestrane all -- sleep 2 >out 2>&1 &
  local kpid=$! scans=0 i found
  for i in $(seq 1 100); do
    kill -0 "$kpid" 2>/dev/null || break
    found=$(grep -laFf secret /proc/[0-9]*/cmdline 2>/dev/null || true)
    [ -z "$found" ] || { echo "on a command line: $found"; false; }
    scans=$((scans + 1))
    sleep 0.1
  done
  wait "$kpid"
  grep -qx '=== .* ===' out
  [ "$scans" -ge 20 ]
}

@test "allow-listed variables arrive decoded; _cmd variables run locally; others stay" {
  cat >hosts.ini <<'INI'
h1 ansible_host=127.0.0.2 app_note="hello world" app_list='["a", "b"]' app_map='{"b": 1, "a": "x<y"}' app_ratio=0.5 stamp_cmd="echo from-$((6*7))" secret=no
INI
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  printf 'env:\n  allow: [app_*]\n  required: [stamp]\nexclude: [x]\n' >zembo.yml
  run --separate-stderr kestrane -v all -- env
  [ "$status" -eq 0 ] || { echo "$output $stderr"; false; }
  [[ "$stderr" == *"[kestrane] Loaded allowlist from zembo.yml: APP_* STAMP"* ]]
  [[ "$stderr" == *"[kestrane]     hostvar (skipped, not in allowlist): SECRET"* ]]
  [[ "$stderr" == *"[kestrane]     hostvar (cmd): STAMP <- echo from-\$((6*7))"* ]]
  [[ "$stderr" == *"[kestrane]     hostvar: APP_RATIO=0.5"* ]]
  printf '%s\n' "${lines[@]}" | grep -qx 'LC_APP_NOTE=hello world'
  printf '%s\n' "${lines[@]}" | grep -qx 'LC_APP_RATIO=0.5'
  printf '%s\n' "${lines[@]}" | grep -qx 'LC_APP_MAP={"a":"x\\u003cy","b":1}'
  printf '%s\n' "${lines[@]}" | grep -A1 -x 'LC_APP_LIST=a' | grep -qx b
  printf '%s\n' "${lines[@]}" | grep -qx 'LC_STAMP=from-42'
  ! printf '%s\n' "${lines[@]}" | grep -q '^LC_SECRET='
}

@test "without a zembo.yml only connection variables make options" {
  printf 'h1 ansible_host=127.0.0.2 app_note=x\n' >hosts.ini
  export ANSIBLE_INVENTORY=$K_DIR/hosts.ini
  run --separate-stderr kestrane -v all -- true
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"[kestrane] No zembo.yml beside true; hostvars will not be passed"* ]]
  [[ "$stderr" == *"[kestrane]     hostvar (skipped, not in allowlist): APP_NOTE"* ]]
  [[ "$stderr" == *"[kestrane] Command: parallel --will-cite --tag zembo {} -- true ::: 127.0.0.2"* ]]
}
