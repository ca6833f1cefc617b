#!/usr/bin/env bats
# kestrane's own options, usage errors and the failures that end a run before
# any Ansible program or parallel has done its work.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
}

@test "version and help come from the leading options, in any order" {
  run --separate-stderr kestrane --version
  [ "$status" -eq 0 ]
  [ "$output" = "kestrane 0.6.4" ]
  run --separate-stderr kestrane -V x y
  [ "$output" = "kestrane 0.6.4" ]
  run --separate-stderr kestrane -v --summary --jobs 3 --version
  [ "$status" -eq 0 ]
  [ "$output" = "kestrane 0.6.4" ]

  kestrane -h 2>"$K_DIR/usage" >"$K_DIR/out"
  [ ! -s "$K_DIR/out" ]
  cat >"$K_DIR/want" <<'USAGE'
Usage:
  kestrane [zembo-flags] <specifiers...> <script-path> [script-args...]
  kestrane [zembo-flags] <specifiers...> -- <command...>

Run zembo commands on multiple hosts in parallel.

Specifiers use Ansible's pattern syntax:
  - "all" - every host in the inventory
  - Group name (e.g., proxy) - all hosts in group
  - Hostname (e.g., app1) - single inventory host
  - Pattern (e.g., 'web:&prod') - intersection of groups
  - Literal hostname (e.g., db.example.com) - used as-is if not in inventory

Options:
  -v, --verbose   Show pattern resolution and host details
  -V, --version   Show version
  -h, --help      Show this text
  --summary       After the run, a table of the hosts that did not succeed
  --report FILE   Write a JSON report of the run to FILE ("-": standard output)
  --retry FILE    Run only the hosts that did not succeed in the report FILE
  --jobs N        Run at most N hosts at once
  --live          Write each output line at once, tagged with its host
  --progress      On a terminal, a status line while the run goes
  --workers FILE  Run zembo on the worker machines in FILE (parallel's
                  sshlogin format; ":" is this machine)
  --trust-inventory-commands
                  Let the inventory's ssh arguments set any ssh option, also
                  those that run commands, read files or forward here
                  (ProxyCommand, UserKnownHostsFile, LocalForward, ...)
  --all-or-nothing  A host that must be refused stops the whole run before
                  anything runs (default: the others run)
  --canary N      Run the first N hosts alone first; the rest only if all succeed
  --batch N[%]    Run the hosts in batches of N (or N% of them), one after another
  --max-fail N[%] Start no new host once more than N (or N%) of them failed
  --gather        After the run, each distinct output once, under its hosts
  --output-dir DIR  Also write each host's output to DIR/<host>.out and .err
  --junit FILE    Write a JUnit XML report of the run to FILE
  --json          The whole run, with each host's output, as one JSON
                  document on standard output, and nothing else there
  These options come before all other arguments, in any order.

All other flags (e.g., --dry-run, --sudo) are passed through to zembo.

Examples:
  kestrane all -- uname -a
  kestrane proxy ./deploy/install
  kestrane --dry-run proxy website ./deploy/install --verbose
  kestrane 'web:&prod' -- systemctl restart app
USAGE
  diff "$K_DIR/want" "$K_DIR/usage"
}

@test "too few arguments print the usage with status 1" {
  for args in "" "all" "-v all" "--summary -v all"; do
    # shellcheck disable=SC2086
    run --separate-stderr kestrane $args
    [ "$status" -eq 1 ] || { echo "args: $args"; false; }
    [ "${stderr_lines[0]}" = "Usage:" ]
    [ -z "$output" ]
  done
}

@test "a split without host specifiers is an error" {
  touch web
  for args in "--sudo all" "all -E -- ls" "web db"; do
    # shellcheck disable=SC2086
    run --separate-stderr kestrane $args
    [ "$status" -eq 1 ] || { echo "args: $args"; false; }
    [ "$stderr" = "Error: No host specifiers provided" ]
  done
}

@test "the allow list is read and refused before the inventory is asked" {
  export ANSIBLE_INVENTORY=$K_DIR/missing
  mkdir deploy
  printf 'env:\n  allow: [FOO_*, "*"]\n' >deploy/zembo.yml
  run --separate-stderr kestrane all ./deploy/install
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: deploy/zembo.yml: env.allow may not contain bare '*' (use a prefix like 'FOO_*')" ]

  printf 'env: [x\n' >zembo.yml
  run --separate-stderr kestrane all -- uname
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: parse zembo.yml: "* ]]

  rm zembo.yml && mkdir zembo.yml
  run --separate-stderr kestrane all -- uname
  [ "$stderr" = "Error: read zembo.yml: not a regular file" ]

  rmdir zembo.yml
  run --separate-stderr kestrane -v all -- uname
  [ "$status" -eq 1 ]
  [ "${stderr_lines[0]}" = "[kestrane] No zembo.yml beside uname; hostvars will not be passed" ]
  [ "${stderr_lines[1]}" = "[kestrane] Loading Ansible inventory..." ]
  [ "${stderr_lines[2]}" = "Error: ANSIBLE_INVENTORY is set to \"$K_DIR/missing\" but file does not exist" ]
}

@test "parallel missing from the search path is an error with status 1" {
  kestrane_ini_inventory
  mkdir tools
  for p in ansible ansible-inventory kestrane zembo; do ln -s "$(command -v $p)" tools/$p; done
  run --separate-stderr env PATH="$K_DIR/tools" kestrane web -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: cannot start parallel: No such file or directory" ]
}

@test "-i must name an SSH key: an inventory there stops the run before Ansible is asked" {
  kestrane_ini_inventory  # configured elsewhere: its hosts must not see the script
  printf '[web]\nstaging1 ansible_host=127.0.0.9\n' >staging.ini
  mkdir bin && cat >bin/ansible-inventory <<SH
#!/bin/sh
echo "\$@" >>"$K_DIR/asked"
exec $(command -v ansible-inventory) "\$@"
SH
  chmod 755 bin/ansible-inventory
  export PATH=$K_DIR/bin:$PATH
  local form value
  for form in "-i staging.ini" "--identity staging.ini" "--identity=staging.ini" "-istaging.ini" \
    "-i nosuch.pem" "-i ." "-i $E2E_DIR/known_hosts"; do
    value=${form##*[ =]} value=${value#-i}
    # shellcheck disable=SC2086
    run --separate-stderr kestrane --sudo $form web -- touch ran
    [ "$status" -eq 1 ] || { echo "$form: $status $stderr"; false; }
    [ "$stderr" = "Error: -i names \"$value\", which is not an SSH key; kestrane passes -i to zembo as --identity. Name an inventory with ANSIBLE_INVENTORY=$value" ]
  done
  [ ! -e asked ]
  [ ! -e ran ]

  # Private and public keys and certificates pass; a command's own -i and
  # the value of another option are not looked at.
  ssh-keygen -q -s "$E2E_DIR/client_key" -I e2e -n root -O clear "$(cp "$E2E_DIR/client_key.pub" id.pub && echo id.pub)"
  for form in "-i $E2E_DIR/client_key" "--identity=$E2E_DIR/client_key.pub" "-i id-cert.pub" \
    "-E -i"; do
    # shellcheck disable=SC2086
    PARALLEL=--dry-run run --separate-stderr kestrane $form web -- sed -i s/a/b/ f
    [ "$status" -eq 0 ] || { echo "$form: $status $stderr"; false; }
    [[ "$output" == *"zembo $form 127.0.0.2 -- sed -i s/a/b/ f"* ]]
  done
  # The key really is used.
  run --separate-stderr kestrane -i "$E2E_DIR/client_key" web1 -- echo up
  [ "$status" -eq 0 ]
  [[ "$output" == *up ]]
}
