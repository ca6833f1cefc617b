#!/usr/bin/env bats
# A busybox host: every command the client sends runs in busybox ash (root's
# login shell only hands it over, through the sshd's ForceCommand), with
# busybox's applets alone on the search path (tar, base64, mktemp, dd, head,
# sed, tr, rm, ...), and /bin/sh is busybox too. The same runs under the
# default path and under --one-connection must look the same to the user,
# carry the directory, the values, the standard input and the exit status,
# and leave nothing on the host.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

BOX=127.0.0.43

setup_file() {
  command -v busybox >/dev/null || skip "busybox is not installed (Debian: busybox-static)"
  local bb=$BATS_FILE_TMPDIR/busybox applet
  mkdir "$bb"
  for applet in $(busybox --list); do ln -s "$(command -v busybox)" "$bb/$applet"; done
  # sshd in a mount namespace of its own where /bin/sh is busybox: a
  # script's `#!/bin/sh` and the login shell's `sh` are both busybox there.
  printf '#!/bin/sh\nmount --bind %s %s && exec "$@"\n' "$(command -v busybox)" "$(readlink -f /bin/sh)" >"$bb-launch"
  chmod 755 "$bb-launch"
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  # The suite's start of an sshd, under that launcher.
  e2e_sshd_run() {
    local dir=$1 address=$2 port=$3 i
    unshare --mount "$bb-launch" /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log" || return 1
    for i in $(seq 1 50); do
      [ -s "$dir/sshd.pid" ] && (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null && return 0
      sleep 0.1
    done
    return 1
  }
  e2e_sshd_extra_start "$E2E_DIR" busybox "$BOX" "AcceptEnv LC_*" \
    "ForceCommand PATH=$bb exec $bb/sh -c \"\$SSH_ORIGINAL_COMMAND\""
}

teardown_file() {
  source "$BATS_TEST_DIRNAME/lib/sshd.bash"
  e2e_sshd_extra_stop "$E2E_DIR" busybox
}

setup() {
  PORT=$(cat "$E2E_DIR/busybox/port")
  OUT=$(e2e_scratch)
  SRC=$(e2e_scratch)
  MARK=bb-$$-$RANDOM
  echo data >"$SRC/file.txt"
  : >"$SRC/$MARK.mark"
  printf '#!/bin/sh\necho script\n' >"$SRC/job.sh"
}

# Runs zembo $MODE -p PORT "$@" and writes what a user sees to
# $OUT/<name>.{out,err,status}, the work directory's random part made XXXXXX.
seen() {
  local name=$1 status=0
  shift
  zembo $MODE -p "$PORT" "$@" >"$OUT/$name.raw" 2>"$OUT/$name.rawerr" </dev/null || status=$?
  sed -E 's#/tmp/zembo-[A-Za-z0-9]{6}#/tmp/zembo-XXXXXX#g' "$OUT/$name.raw" >"$OUT/$name.out"
  sed -E 's#/tmp/zembo-[A-Za-z0-9]{6}#/tmp/zembo-XXXXXX#g' "$OUT/$name.rawerr" >"$OUT/$name.err"
  echo "$status" >"$OUT/$name.status"
}

# Whether any /tmp/zembo-* directory holds a file named $1.
left_on_host() { ls -d /tmp/zembo-*/"$1" >/dev/null 2>&1; }

@test "the host is busybox: the command's shell, its tools and /bin/sh" {
  local tools="mktemp tar base64 dd head sed tr /bin/sh"
  for MODE in "" --one-connection; do
    run zembo $MODE -p "$PORT" "$BOX" -- "cmp -s /proc/\$\$/exe $(command -v busybox) && echo shell; for t in $tools; do \$t --help 2>&1 | head -n 1 | cut -d' ' -f1; done"
    [ "$status" -eq 0 ]
    [ "$(printf '%s ' "${lines[@]}")" = "shell $(for t in $tools; do printf 'BusyBox '; done)" ] ||
      { echo "${MODE:-default}: $output"; return 1; }
  done
}

@test "runs on a busybox host look the same under both paths: directory, values, statuses" {
  local line row expected got part
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    row=${line%% => *} expected=${line#* => }
    eval "set -- $row"
    for MODE in "" --one-connection; do
      seen "${MODE:-default}" "$@"
    done
    for part in out err status; do
      if ! cmp -s "$OUT/default.$part" "$OUT/--one-connection.$part"; then
        echo "zembo $row: $part differs:"
        diff "$OUT/default.$part" "$OUT/--one-connection.$part" | head -20
        return 1
      fi
    done
    # What the run gave: its output lines joined by spaces, then its status.
    got="$(paste -sd' ' "$OUT/default.out") $(cat "$OUT/default.status")"
    [ "$got" = "$expected" ] || { echo "zembo $row: '$got', not '$expected'"; return 1; }
  done <<ROWS
$BOX -- 'echo on \$LC_ZEMBO_HOST; exit 3' => on $BOX 3
--dir '$SRC' $BOX -- 'pwd; ls; head -c 2 file.txt; echo' => /tmp/zembo-XXXXXX $MARK.mark file.txt job.sh da 0
-e '*.mark' --dir '$SRC' $BOX -- 'find . -type f ! -name ".zembo-*" | sort' => ./file.txt ./job.sh 0
-E \$'X=two\nlines' -E 'U=ünï €' -E "Q=it's \\\$HOME" $BOX -- 'printf "%s|" "\$LC_X" "\$LC_U" "\$LC_Q"' => two lines|ünï €|it's \$HOME| 0
--dir '$SRC' $BOX -- 'exit 7' =>  7
ROWS
  run ! left_on_host "$MARK.mark"
}

# The run's own files in /tmp that are still there once it ended: the ones
# it listed while it ran and that were not there before it.
left_of_run() {
  ls -d /tmp/zembo-* /tmp/.zembo-decode-env-* 2>/dev/null | sort | comm -12 - "$OUT/during" | grep -vxFf "$OUT/before"
}

@test "standard input through -- cat and nothing left, on a busybox host under both paths" {
  head -c 1000000 /dev/urandom >"$OUT/in.bin"
  printf 'last line without end' >>"$OUT/in.bin"
  local form
  for MODE in "" --one-connection; do
    for form in "" "--dir $SRC"; do
      # shellcheck disable=SC2086
      zembo $MODE -p "$PORT" $form "$BOX" -- cat <"$OUT/in.bin" >"$OUT/got.bin"
      cmp "$OUT/in.bin" "$OUT/got.bin" || { echo "stdin differs under '${MODE:-default}' $form"; return 1; }
      # What the run made on the host goes with it.
      ls -d /tmp/zembo-* /tmp/.zembo-decode-env-* >"$OUT/before" 2>/dev/null || true
      # shellcheck disable=SC2086
      zembo $MODE -p "$PORT" $form "$BOX" -- 'ls -d /tmp/zembo-* /tmp/.zembo-decode-env-* 2>/dev/null' </dev/null |
        sort >"$OUT/during"
      # (the command form of --one-connection makes nothing there)
      [ -s "$OUT/during" ] || [ "$MODE $form" = "--one-connection " ]
      rel_wait_until 5 eval '[ -z "$(left_of_run)" ]' || { echo "left under '${MODE:-default}' $form: $(left_of_run)"; return 1; }
    done
  done
  run ! left_on_host "$MARK.mark"
}
