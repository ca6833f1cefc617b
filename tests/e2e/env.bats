#!/usr/bin/env bats
# Forwarded values end to end: every source reaches the remote command through
# the test sshd decoded, under the name its source's rule gives, with the
# later source winning; required names; the listing under --verbose.

load lib/common
bats_require_minimum_version 1.5.0

setup() {
  e2e_clear_ssh_log
  SRC=$(e2e_scratch)
  # The test host shares this file system, so the command can name a local script.
  SHOW=$BATS_TEST_TMPDIR/show.sh
  cat >"$SHOW" <<'SH'
for v in "$@"; do
  eval "set=\${$v+x} val=\${$v-}"
  if [ -n "$set" ]; then printf '%s=[%s]\n' "$v" "$val"; else printf '%s unset\n' "$v"; fi
done
SH
}

@test "values from every source arrive decoded, under each source's name rule" {
  cat >"$SRC/zembo.yml" <<'YML'
env:
  value:
    LC_FOO: from-file
    EMPTY: ""
    QUOTES: it's "quoted" $HOME `x`
  cmd:
    REV: printf '  rev-1 \n\n'; echo hidden-noise >&2
    CAT: cat; echo got-eof
YML
  export ZEMBO_VAL_LC_FOO=caller ZEMBO_VAL_EQ='a=b=c' ZEMBO_CMD_FROMCMD='echo " cmd out "'
  run --separate-stderr zembo --dir "$SRC" \
    -E LC_FOO=1 -E CLIEMPTY= -E 'NL=line1
line2' -E "UTF=é€$(printf '\377')" -E =bare \
    127.0.0.2 -- "sh $SHOW LC_FOO LC_LC_FOO LC_EMPTY LC_QUOTES LC_REV LC_CAT LC_EQ LC_FROMCMD \
      LC_CLIEMPTY LC_NL LC_ LC_ZEMBO_ARGS; printf %s \"\$LC_UTF\" | od -An -tx1"
  [ "$status" -eq 0 ]
  [ "$stderr" = "" ]
  expected="LC_FOO=[from-file]
LC_LC_FOO=[1]
LC_EMPTY=[]
LC_QUOTES=[it's \"quoted\" \$HOME \`x\`]
LC_REV=[rev-1]
LC_CAT=[got-eof]
LC_EQ=[a=b=c]
LC_FROMCMD=[cmd out]
LC_CLIEMPTY=[]
LC_NL=[line1
line2]
LC_=[bare]
LC_ZEMBO_ARGS=[$SHOW LC_FOO LC_LC_FOO LC_EMPTY LC_QUOTES LC_REV LC_CAT LC_EQ LC_FROMCMD \
      LC_CLIEMPTY LC_NL LC_ LC_ZEMBO_ARGS; printf %s \"\$LC_UTF\" | od -An -tx1]
 c3 a9 e2 82 ac ff"
  [ "$output" = "$expected" ]
}

@test "later sources win: file, then ZEMBO_VAL_, then --env, then --env-cmd" {
  printf 'env:\n  value: {WHO: file, ONLYFILE: file}\n  cmd: {BYCMD: echo file}\n' >"$SRC/zembo.yml"
  ZEMBO_VAL_WHO=caller ZEMBO_CMD_BYCMD='echo caller' run zembo --dir "$SRC" -E WHO=env \
    127.0.0.2 -- "sh $SHOW LC_WHO LC_ONLYFILE LC_BYCMD"
  [ "$status" -eq 0 ]
  [ "$output" = $'LC_WHO=[env]\nLC_ONLYFILE=[file]\nLC_BYCMD=[caller]' ]

  ZEMBO_VAL_WHO=caller run zembo --dir "$SRC" -E WHO=env -C 'WHO=echo env-cmd' \
    127.0.0.2 -- "sh $SHOW LC_WHO"
  [ "$output" = "LC_WHO=[env-cmd]" ]
}

@test "an --env-cmd reads the encoded values set before it, also in the command form" {
  run zembo -E A='x y' -C 'SEEN=printf %s "$LC_A"' -C 'B=printf %s "$LC_SEEN"' \
    localhost -- "sh $SHOW LC_A LC_SEEN LC_B"
  [ "$status" -eq 0 ]
  # Each command sees the earlier values encoded, so its output is encoded once more.
  [ "$output" = "LC_A=[x y]
LC_SEEN=[$(e2e_encode 'x y')]
LC_B=[$(e2e_encode "$(e2e_encode 'x y')")]" ]
}

@test "the before command sees the forwarded values as gathered, in every shape of run" {
  seen=$BATS_TEST_TMPDIR/seen
  for shape in "--before-only localhost -- true" "127.0.0.2 -- true" "--one-connection 127.0.0.2 -- true"; do
    rm -f "$seen"
    # shellcheck disable=SC2086 # the shape is words
    run zembo --dir "$SRC" -E A='x y' -b "sh $SHOW LC_A LC_ZEMBO_HOST >$seen" $shape
    [ "$status" -eq 0 ]
    host=${shape% -- true}
    [ "$(cat "$seen")" = "LC_A=[$(e2e_encode 'x y')]
LC_ZEMBO_HOST=[$(e2e_encode "${host##* }")]" ]
  done
}

@test "required names: from the caller, from an inherited LC_ variable, or listed as missing" {
  printf 'env:\n  required: [TOKEN, LC_PLAIN, LC_REGION]\n' >"$SRC/zembo.yml"
  TOKEN=t0k LC_PLAIN=plain REGION=eu run zembo --dir "$SRC" 127.0.0.2 -- \
    "sh $SHOW LC_TOKEN LC_PLAIN LC_REGION; env | grep '^LC_PLAIN='"
  [ "$status" -eq 0 ]
  [ "$output" = $'LC_TOKEN=[t0k]\nLC_PLAIN=[plain]\nLC_REGION=[eu]\nLC_PLAIN=plain' ]

  printf 'env:\n  required: [A, B, C, LC_D]\n' >"$SRC/zembo.yml"
  e2e_clear_ssh_log
  B=set LC_C='' run zembo --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 1 ]
  [ "$output" = "zembo: missing required environment variables: A, C, LC_D" ]
  [ -z "$(e2e_ssh_log)" ]
}

@test "failing value commands stop the run with their status; their stderr is never shown" {
  run zembo -C 'K=echo secret-noise >&2; exit 7' 127.0.0.2 -- true
  [ "$status" -eq 7 ]
  [ "$output" = "zembo: --env-cmd K failed: exit status 7" ]

  ZEMBO_CMD_X='kill -TERM $$' run zembo 127.0.0.2 -- true
  [ "$status" -eq 255 ]
  [ "$output" = "zembo: ZEMBO_CMD_X failed: signal: terminated" ]

  printf 'env:\n  cmd: {LC_Y: exit 4}\n' >"$SRC/zembo.yml"
  run zembo --dir "$SRC" 127.0.0.2 -- true
  [ "$status" -eq 4 ]
  [ "$output" = "zembo: env.cmd LC_Y failed: exit status 4" ]

  run zembo -E NOEQUALS 127.0.0.2 -- true
  [ "$status" -eq 1 ]
  [ "$output" = "zembo: invalid --env format: NOEQUALS (expected KEY=value)" ]
  run zembo -C NOEQUALS 127.0.0.2 -- true
  [ "$output" = "zembo: invalid --env-cmd format: NOEQUALS (expected KEY=command)" ]
  [ -z "$(e2e_ssh_log)" ]
}

@test "--verbose lists names in environment order and never a value" {
  printf 'env:\n  value: {FILEVAR: file-secret}\n' >"$SRC/zembo.yml"
  env -i PATH="$PATH" HOME="$HOME" LC_INHERITED= LC_ZZ=x \
    zembo --verbose --dir "$SRC" -E SUDO_PASS=hunter2 -E ZZ=again 127.0.0.2 -- true \
    >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err"
  run grep -e '^\[zembo\] Environment' -e '^\[zembo\]   ' "$BATS_TEST_TMPDIR/err"
  [ "$output" = "[zembo] Environment variables (LC_*):
[zembo]   LC_INHERITED (empty)
[zembo]   LC_ZZ
[zembo]   LC_FILEVAR
[zembo]   LC_SUDO_PASS
[zembo]   LC_ZEMBO_HOST
[zembo]   LC_ZEMBO_ARGS" ]
  run ! grep -e hunter2 -e "$(e2e_encode hunter2)" -e file-secret "$BATS_TEST_TMPDIR/err"
}
