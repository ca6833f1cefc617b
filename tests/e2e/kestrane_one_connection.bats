#!/usr/bin/env bats
# A fleet of 20 runs under kestrane with --one-connection, passed through to
# every zembo like any of its options: each host runs its script over one ssh
# call, every output and outcome arrives, and nothing stays on the hosts.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  e2e_clear_ssh_log
  local i
  {
    echo "all:"
    echo "  hosts:"
    for i in $(seq 2 13); do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
    for i in $(seq 2 9); do echo "    r$i: {ansible_host: 127.0.0.$i, ansible_user: root}"; done
  } >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  mkdir job
  printf '#!/bin/sh\necho "ran on $LC_ZEMBO_HOST in $PWD with $(cat data.txt)"\n' >job/run.sh
  echo payload >job/data.txt
}

@test "kestrane --one-connection runs 20 hosts, one ssh call each" {
  run --separate-stderr kestrane --jobs 20 --one-connection all job/run.sh
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  # One call per host, none with a control master.
  local out=$output
  [ "$(e2e_ssh_calls)" -eq 20 ]
  run ! grep -q Control "$E2E_DIR/ssh.log"
  [ "$(grep -c -- '\[--one-connection\]' zembo.log)" -eq 20 ]
  local i
  for i in $(seq 2 13); do
    [[ "$out" == *"ran on 127.0.0.$i in /tmp/zembo-"*" with payload"* ]]
  done
  [ "$(grep -c 'with payload' <<<"$out")" -eq 20 ]
  # Every work directory is gone.
  local dirs
  dirs=$(sed -n 's#.* in \(/tmp/zembo-[A-Za-z0-9]*\) with payload#\1#p' <<<"$out")
  [ "$(wc -l <<<"$dirs")" -eq 20 ]
  for i in $dirs; do [ ! -e "$i" ]; done
}
