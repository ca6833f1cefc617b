#!/usr/bin/env bats
# The far side fails under load: its tar refuses a 1 GiB tree at once, its disk
# fills up during the transfer, and a command writes 10 MiB to standard error
# without a line break. Each run must end promptly and cleanly, with a status
# and a message that say what happened.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

setup() {
  OUT=$(e2e_scratch)
  MNT=""
}

teardown() {
  if [ -n "$MNT" ] && mountpoint -q "$MNT"; then umount "$MNT"; fi
}

# Runs zembo with a time limit, standard output and error kept in $OUT; sets
# STATUS and ELAPSED (seconds).
zembo_timed() {
  local start=$SECONDS
  STATUS=0
  timeout 60 zembo "$@" >"$OUT/out" 2>"$OUT/err" || STATUS=$?
  ELAPSED=$((SECONDS - start))
  echo "zembo $*: status $STATUS after ${ELAPSED}s"
  head -c 2000 "$OUT/err"
}

@test "a far-side tar that fails at once ends a 1 GiB transfer at once" {
  local src i
  src=$(e2e_scratch)
  for i in $(seq 1 8); do truncate -s 128M "$src/part$i"; done
  for host in 127.0.0.2 localhost; do
    zembo_timed -r "/nonexistent-$$/work" --dir "$src" "$host" -- "touch '$OUT/ran'"
    [ "$STATUS" -ne 0 ] && [ "$STATUS" -ne 124 ]
    [ "$ELAPSED" -lt 10 ]
    grep -q '^zembo: copy failed: ' "$OUT/err"
    grep -q "tar: .*nonexistent-$$" "$OUT/err"
    [ ! -e "$OUT/ran" ]
  done
}

@test "a far-side disk that fills up fails the transfer with the far side's reason" {
  MNT=$BATS_TEST_TMPDIR/small
  mkdir -p "$MNT"
  mount -t tmpfs -o size=4m tmpfs "$MNT" 2>/dev/null ||
    skip "this machine does not let the test mount a 4 MiB tmpfs"
  local src
  src=$(e2e_scratch)
  echo small >"$src/a.txt"
  truncate -s 16M "$src/b.img"
  for host in 127.0.0.2 localhost; do
    rm -rf "${MNT:?}"/*
    zembo_timed -r "$MNT" --dir "$src" "$host" -- "touch '$OUT/ran'"
    [ "$STATUS" -ne 0 ] && [ "$STATUS" -ne 124 ]
    [ "$ELAPSED" -lt 20 ]
    grep -q '^zembo: copy failed: ' "$OUT/err"
    grep -q '^tar: b.img: ' "$OUT/err"  # "Wrote only ... bytes"
    [ ! -e "$OUT/ran" ]
    [ "$(cat "$MNT/a.txt")" = small ]
  done
}

@test "10 MiB of standard error without a line break passes whole, filtered or not" {
  local cmd="head -c 10485760 /dev/zero | tr '\\0' x >&2; printf '\\n** post-quantum warning\\nafter\\n' >&2; echo done"
  for filter in "" --no-quantum-warn; do
    zembo_timed $filter 127.0.0.2 -- "$cmd"
    [ "$STATUS" -eq 0 ]
    [ "$(cat "$OUT/out")" = done ]
    [ "$(tr -cd x <"$OUT/err" | wc -c)" -eq 10485760 ]
    [ "$(tail -n 1 "$OUT/err")" = after ]
    if [ -n "$filter" ]; then
      ! grep -q '^\*\*' "$OUT/err"
    else
      grep -qx '\*\* post-quantum warning' "$OUT/err"
    fi
  done
}
