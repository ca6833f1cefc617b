#!/usr/bin/env bats
# Hosts whose sshd drops the forwarded LC_* variables: one without AcceptEnv
# (upstream OpenSSH's default) and one that accepts only the standard locale
# names. The run must stop on the host before the command starts, say why,
# and end with status 1, in every mode; nothing of the run may stay behind.

load lib/common
bats_require_minimum_version 1.5.0

NOT_ACCEPTED="zembo: the host did not accept the forwarded LC_* variables (its sshd needs AcceptEnv LC_*); nothing was run"

setup_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_start "$E2E_DIR" no-accept-env 127.0.0.30
  e2e_sshd_extra_start "$E2E_DIR" locale-only 127.0.0.31 "AcceptEnv LANG LC_CTYPE LC_ALL"
}

teardown_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_stop "$E2E_DIR" no-accept-env
  e2e_sshd_extra_stop "$E2E_DIR" locale-only
}

setup() {
  SRC=$(e2e_scratch)
  MARK=$BATS_TEST_TMPDIR/ran
  printf 'touch %s\n' "$MARK" >"$SRC/job.sh"
}

# zembo against the extra server NAME, at its address ADDRESS.
zembo_at() {
  local name=$1 address=$2
  shift 2
  zembo -p "$(cat "$E2E_DIR/$name/port")" "$@"
}

@test "a host that drops the forwarded values stops the run before the command, in every mode" {
  local server name address mode
  for server in no-accept-env=127.0.0.30 locale-only=127.0.0.31; do
    name=${server%=*} address=${server#*=}
    # No-directory mode, directory mode, and the script form with arguments,
    # over the shared connection and over one.
    for mode in "" --one-connection; do
      for form in "$address -- touch $MARK" "--dir $SRC $address -- sh job.sh" "$address $SRC/job.sh a b"; do
        e2e_clear_ssh_log
        # shellcheck disable=SC2086
        LC_ALL=C.UTF-8 run --separate-stderr zembo_at "$name" "$address" $mode -E TOKEN=x $form
        [ "$status" -eq 1 ] || { echo "$server $mode $form: status $status: $stderr"; false; }
        [ "${stderr_lines[0]}" = "$NOT_ACCEPTED" ]
        [ "$output" = "" ]
        [ ! -e "$MARK" ]
        # The run still cleaned up after itself on the host.
        [ -n "$mode" ] ||
          e2e_ssh_log | grep -qE '\[rm\] \[-(rf|f)\] \[/tmp/(zembo-|\.zembo-decode-env-)'
      done
    done
  done
  run ! grep -qsF "$MARK" /tmp/zembo-*/job.sh
}

@test "the same runs succeed on the suite's host, which accepts LC_*" {
  run zembo -E TOKEN=x 127.0.0.2 "$SRC/job.sh" a b
  [ "$status" -eq 0 ]
  [ -e "$MARK" ]
  rm "$MARK"
  run zembo localhost -- touch "$MARK"
  [ "$status" -eq 0 ]
  [ -e "$MARK" ]
}
