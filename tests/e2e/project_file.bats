#!/usr/bin/env bats
# Project files beside the script (or the --dir directory): reading, merging,
# the value rules, and the exact messages of the strict and lenient paths.

load lib/common
bats_require_minimum_version 1.5.0

setup() {
  e2e_clear_ssh_log
  SRC=$(e2e_scratch)
  echo 'echo ran' >"$SRC/job.sh"
  RD=$(e2e_scratch)  # an existing work directory, so plans show a known path
  SHOW=$BATS_TEST_TMPDIR/show.sh
  cat >"$SHOW" <<'SH'
for v in "$@"; do eval "printf '%s=[%s]\\n' $v \"\${$v-unset}\""; done
SH
}

@test "the local file is laid over the shared one" {
  cat >"$SRC/zembo.yml" <<'YML'
sudo: true
before: echo shared-before >>before.log
accept-new-ssh-keys: false
env:
  value: {A: shared, B: shared}
  required: [TOKEN]
YML
  cat >"$SRC/.zembo.local.yml" <<'YML'
sudo: false
before: ""
env:
  value: {B: local, C: local}
YML
  # sudo stays on; the shared before runs in the script's directory, in dry runs too.
  TOKEN=t run --separate-stderr zembo --dry-run --remote-dir "$RD" 127.0.0.2 "$SRC/job.sh"
  [ "$status" -eq 0 ]
  [ "$output" = "
Would execute:
  ssh -o SendEnv=LC_* -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 -t 127.0.0.2 cd $RD && sudo -E $RD/.zembo-decode-env 'bash ./job.sh'" ]
  [ "$(cat "$SRC/before.log")" = shared-before ]

  rm -f "$SRC/before.log"
  run --separate-stderr zembo --dry-run 127.0.0.2 "$SRC/job.sh"
  [ "$status" -eq 1 ]
  [ "$stderr" = "zembo: missing required environment variables: TOKEN" ]

  rm -f "$SRC/before.log"
  # Under sudo: the command's output alone, without sudo's notes on the machine.
  TOKEN=t run --separate-stderr zembo --dir "$SRC" 127.0.0.2 -- "sh $SHOW LC_A LC_B LC_C"
  [ "$status" -eq 0 ]
  [ "$output" = $'LC_A=[shared]\nLC_B=[local]\nLC_C=[local]' ]
  [ "$(cat "$SRC/before.log")" = shared-before ]
  run ! grep -q StrictHostKeyChecking "$E2E_DIR/ssh.log"

  printf 'accept-new-ssh-keys: true\n' >>"$SRC/.zembo.local.yml"
  e2e_clear_ssh_log
  TOKEN=t run zembo --dir "$SRC" 127.0.0.2 -- true
  grep -q '\[StrictHostKeyChecking=accept-new\]' "$E2E_DIR/ssh.log"
}

@test "only the local file, or none: settings and defaults as written" {
  printf 'before: echo local-only >>before.log\nbefore-only: yes\n' >"$SRC/.zembo.local.yml"
  run zembo 127.0.0.2 "$SRC/job.sh"
  [ "$status" -eq 0 ]
  [ "$(cat "$SRC/before.log")" = local-only ]
  [ -z "$(e2e_ssh_log)" ]

  rm "$SRC/.zembo.local.yml"
  cd "$SRC"
  run zembo 127.0.0.2
  [ "$status" -eq 0 ]
  grep -q '\[StrictHostKeyChecking=accept-new\]' "$E2E_DIR/ssh.log"
}

@test "unknown keys: a warning and the other settings without --strict, an error with it" {
  cat >"$SRC/zembo.yml" <<'YML'
colour: red
env:
  value: {A: kept}
  secret: x
YML
  run --separate-stderr zembo --dir "$SRC" 127.0.0.2 -- "sh $SHOW LC_A"
  [ "$status" -eq 0 ]
  [ "$output" = "LC_A=[kept]" ]
  [ "$stderr" = "zembo: warning: $SRC/zembo.yml: yaml: unmarshal errors:
  line 1: field colour not found in type main.configFile
  line 4: field secret not found in type main.envConfig" ]

  e2e_clear_ssh_log
  run --separate-stderr zembo --strict --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "zembo: $SRC/zembo.yml: yaml: unmarshal errors:
  line 1: field colour not found in type main.configFile
  line 4: field secret not found in type main.envConfig" ]
  [ -z "$(e2e_ssh_log)" ]
}

@test "broken files: wrong kinds, repeated keys, no document, conflicting lists" {
  local cases=(
    "sudo: maybe|failed to parse %s: yaml: unmarshal errors:
  line 1: cannot unmarshal !!str \`maybe\` into bool"
    "exclude: .git|failed to parse %s: yaml: unmarshal errors:
  line 1: cannot unmarshal !!str \`.git\` into []string"
    "sudo: true
colour: x
sudo: false|failed to parse %s: yaml: unmarshal errors:
  line 3: mapping key \"sudo\" already defined at line 1"
    "|failed to parse %s: EOF"
    "# just a comment|failed to parse %s: EOF"
    "before: [a|failed to parse %s: yaml: line 1: end of sequence flow not found"
  )
  local c
  for c in "${cases[@]}"; do
    printf '%s' "${c%%|*}" >"$SRC/zembo.yml"
    # The local file would warn if it were read.
    echo 'typo: 1' >"$SRC/.zembo.local.yml"
    run zembo "127.0.0.2" "$SRC/job.sh"
    [ "$status" -eq 1 ] || { echo "case: $c"; false; }
    # shellcheck disable=SC2059
    [ "$output" = "zembo: $(printf "${c#*|}" "$SRC/zembo.yml")" ] || { echo "case: $c"; false; }
  done

  printf 'include: [src]\n' >"$SRC/zembo.yml"
  printf 'exclude: [tmp]\n' >"$SRC/.zembo.local.yml"
  run zembo 127.0.0.2 "$SRC/job.sh"
  [ "$status" -eq 1 ]
  [ "$output" = "zembo: config error: cannot use both 'include' and 'exclude'" ]
  rm "$SRC/.zembo.local.yml"
  # A command-line exclude never conflicts with a file's include list.
  run --separate-stderr zembo --exclude tmp --dry-run --remote-dir "$RD" 127.0.0.2 "$SRC/job.sh"
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Would execute:" ]
}

@test "boolean spellings: yes and On mean true, FALSE and off mean false" {
  for word in yes On TRUE y; do
    printf 'sudo: %s\n' "$word" >"$SRC/zembo.yml"
    run --separate-stderr zembo --dry-run --remote-dir "$RD" 127.0.0.2 "$SRC/job.sh"
    [ "$status" -eq 0 ]
    [[ "$output" == *" -t 127.0.0.2 cd $RD && sudo -E $RD/.zembo-decode-env 'bash ./job.sh'" ]] ||
      { echo "word $word: $output"; false; }
  done
  for word in FALSE off n; do
    printf 'sudo: %s\n' "$word" >"$SRC/zembo.yml"
    run --separate-stderr zembo --dry-run --remote-dir "$RD" 127.0.0.2 "$SRC/job.sh"
    [[ "$output" == *" 127.0.0.2 cd $RD && $RD/.zembo-decode-env 'bash ./job.sh'" ]] ||
      { echo "word $word: $output"; false; }
  done
}

@test "the command form reads no project file" {
  cd "$SRC"
  printf 'sudo: maybe\n' >zembo.yml
  run zembo 127.0.0.2 -- echo fine
  [ "$status" -eq 0 ]
  [ "$output" = fine ]
}
