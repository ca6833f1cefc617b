#!/usr/bin/env bats
# The project file's before command and value commands run once for a fleet
# run, here, and every host gets the same values: against the suite's sshd
# and the real parallel.

load lib/common
load lib/kestrane

setup() {
  bats_require_minimum_version 1.5.0
  kestrane_setup
  kestrane_log_zembo
  export TMPDIR=$K_DIR/tmp
  mkdir "$TMPDIR"
  {
    echo "all:"
    echo "  hosts:"
    for i in 2 3 4 5 6 7; do echo "    h$i: {ansible_host: 127.0.0.$i}"; done
  } >hosts.yml
  export ANSIBLE_INVENTORY=$K_DIR/hosts.yml
  mkdir job
  # The before command counts its runs; the value changes every nanosecond.
  cat >job/zembo.yml <<'YAML'
before: echo built >>"$PWD/../builds"
env:
  cmd:
    RELEASE: date +%s%N
    LC_STAMP: date +%s%N
YAML
  echo 'echo "$LC_ZEMBO_HOST release=$LC_RELEASE stamp=$LC_STAMP own=$LC_OWN"' >job/run.sh
}

# The distinct values of KEY= in the output lines.
distinct() { grep -o "$1=[0-9]*" <<<"$output" | sort -u | wc -l; }

@test "one build and one value for a rollout of 6 hosts in 3 batches" {
  run --separate-stderr kestrane -v --batch 2 all -C 'OWN=date +%s%N' ./job/run.sh
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  echo "$output"
  [ "$(grep -c 'release=' <<<"$output")" -eq 6 ]
  [ "$(distinct release)" -eq 1 ]
  [ "$(distinct stamp)" -eq 1 ]
  [ "$(wc -l <builds)" -eq 1 ]
  # -C on the zembo line still runs for every host.
  [ "$(distinct own)" -eq 6 ]
  [[ "$stderr" == *"[kestrane] Value LC_STAMP from env.cmd, run once here for every host"* ]]
  [[ "$stderr" == *"[kestrane] Value RELEASE from env.cmd, run once here for every host"* ]]
  [[ "$stderr" == *"[kestrane] Before command, run once here for every host: (cd job && echo built"* ]]
  [[ "$stderr" != *"[zembo]"* ]]
}

@test "a failing before or value command starts no host; the caller's value and --dry-run keep zembo's way" {
  for bad in "before: exit 7|before command failed: exit status 7" \
    "env: {cmd: {RELEASE: 'exit 5'}}|env.cmd RELEASE failed: exit status 5"; do
    echo "${bad%%|*}" >job/zembo.yml
    : >zembo.log
    run --separate-stderr kestrane all ./job/run.sh
    echo "$stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "Error: ${bad#*|}" ]
    [ ! -s zembo.log ]
  done

  printf 'env:\n  cmd:\n    RELEASE: date +%%s%%N\n' >job/zembo.yml
  ZEMBO_VAL_RELEASE=given run --separate-stderr kestrane all ./job/run.sh
  [ "$status" -eq 0 ]
  [ "$(grep -c 'release=given' <<<"$output")" -eq 6 ]
  # A dry run is every host's own, as before.
  run --separate-stderr kestrane all --dry-run ./job/run.sh
  [ "$status" -eq 0 ]
  [ ! -e builds ]
}
