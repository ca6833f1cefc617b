#!/usr/bin/env bats
# The directory transfer end to end: what the far side's GNU tar extracts,
# through the test sshd (127.0.0.2) and on the local host, and how the
# transfer fails.

load lib/common
bats_require_minimum_version 1.5.0

HOSTS="127.0.0.2 localhost"

setup() {
  USER_TREE=
  SCRATCH=$(e2e_scratch)
  chmod 755 "$SCRATCH"
  SRC=$SCRATCH/src
  mkdir "$SRC"
}

# A tree outside bats' own (which only root may enter), made for the test user.
teardown() {
  [ -z "$USER_TREE" ] || rm -rf "$USER_TREE"
}

# send HOST [zembo options...]: copies $SRC into a fresh $DEST on HOST.
send() {
  local host=$1
  shift
  DEST=$(mktemp -d "$SCRATCH/dest.XXXXXX")
  run --separate-stderr timeout 60 zembo -r "$DEST" "$@" --dir "$SRC" "$host" -- true
  [ "$status" -eq 0 ] || echo "zembo to $host: status $status: $stderr"
}

# The far side's items, "path type" one a line in byte order, without the helper.
far_side() {
  (cd "$DEST" && find . -mindepth 1 ! -name .zembo-decode-env -printf '%P %y\n' | LC_ALL=C sort)
}

# A local `tar` that keeps a copy of the archive it extracts in $ARCHIVE.
tee_tar() {
  mkdir -p "$SCRATCH/bin"
  ARCHIVE=$SCRATCH/archive.tar
  printf '#!/bin/sh\ntee "%s" | /usr/bin/tar "$@"\n' "$ARCHIVE" >"$SCRATCH/bin/tar"
  chmod 755 "$SCRATCH/bin/tar"
}

example_tree() {
  mkdir "$SRC/A" "$SRC/a"
  echo b >"$SRC/b.txt"
  echo env >"$SRC/.env"
  echo x >"$SRC/a/x"
  ln -s a "$SRC/$1"
}

@test "example trees: entries in walk order, a linked directory only under its first name" {
  tee_tar
  example_tree lib
  for host in $HOSTS; do
    PATH=$SCRATCH/bin:$PATH send "$host"
    [ "$status" -eq 0 ]
    [ "$(far_side)" = "$(printf '%s\n' '.env f' 'A d' 'a d' 'a/x f' 'b.txt f')" ]
  done
  [ "$(tar tf "$ARCHIVE")" = "$(printf '%s\n' .env A/ a/ a/x b.txt)" ]

  rm "$SRC/lib"
  ln -s a "$SRC/0lib"
  PATH=$SCRATCH/bin:$PATH send localhost
  [ "$status" -eq 0 ]
  [ "$(tar tf "$ARCHIVE")" = "$(printf '%s\n' .env 0lib/ 0lib/x A/ b.txt)" ]
  send 127.0.0.2
  [ "$(far_side)" = "$(printf '%s\n' '.env f' '0lib d' '0lib/x f' 'A d' 'b.txt f')" ]
}

@test "exclude patterns: last element or whole path, directories always arrive" {
  mkdir -p "$SRC/build/sub" "$SRC/src" "$SRC/logs"
  touch "$SRC/build/x.o" "$SRC/build/sub/y.o" "$SRC/src/build" "$SRC/a.log" "$SRC/logs/b.log" \
    "$SRC/.env"
  all=$(cd "$SRC" && find . -mindepth 1 -printf '%P %y\n' | LC_ALL=C sort)
  while IFS='|' read -r pattern gone; do
    send localhost -e "$pattern"
    [ "$status" -eq 0 ]
    expected=$(echo "$all" | grep -vxE "${gone:-^$}")
    [ "$(far_side)" = "$expected" ] || { echo "pattern $pattern: $(far_side)"; false; }
  done <<'CASES'
build/|src/build f
build/*|build/x.o f
*.log|(a.log|logs/b.log) f
./a.log|
*|.* f
[a-|
CASES
  send 127.0.0.2 -e '*.log' -e 'build/*'
  [ "$(far_side)" = "$(echo "$all" | grep -vxE '(a.log|logs/b.log|build/x.o) f')" ]
}

@test "include patterns from zembo.yml keep only what they match, and every directory" {
  example_tree lib
  echo 'include: ["x"]' >"$SRC/zembo.yml"
  send 127.0.0.2
  [ "$status" -eq 0 ]
  [ "$(far_side)" = "$(printf '%s\n' 'A d' 'a d' 'a/x f')" ]
  echo 'include: ["[x"]' >"$SRC/zembo.yml"
  send localhost
  [ "$status" -eq 0 ]
  [ "$(far_side)" = "$(printf '%s\n' 'A d' 'a d')" ]
}

@test "links to files and directories elsewhere arrive as what they point to; hard links apart" {
  out=$SCRATCH/outside
  mkdir -p "$out/dir"
  echo target >"$out/file"
  echo inner >"$out/dir/inner"
  chmod 0640 "$out/file"
  chown "$E2E_TEST_USER" "$out/file"
  touch -d '2021-03-04 05:06:07' "$out/file"
  ln -s ../outside/file "$SRC/flink"
  ln -s "$out/dir" "$SRC/dlink"
  echo same >"$SRC/h1"
  ln "$SRC/h1" "$SRC/h2"
  for host in $HOSTS; do
    send "$host"
    [ "$status" -eq 0 ]
    [ "$(far_side)" = "$(printf '%s\n' 'dlink d' 'dlink/inner f' 'flink f' 'h1 f' 'h2 f')" ]
    [ "$(cat "$DEST/flink")" = target ]
    [ "$(stat -c '%a %U %Y' "$DEST/flink")" = "640 $E2E_TEST_USER $(stat -c %Y "$out/file")" ]
    [ "$(stat -c '%h' "$DEST/h1" "$DEST/h2")" = "$(printf '1\n1')" ]
    [ "$(cat "$DEST/h2")" = same ]
  done
}

@test "cycles: a relative link home is left out; an absolute one once more from a relative root" {
  mkdir -p "$SRC/a"
  echo f >"$SRC/a/f"
  ln -s .. "$SRC/a/up"
  send 127.0.0.2
  [ "$(far_side)" = "$(printf '%s\n' 'a d' 'a/f f')" ]

  rm "$SRC/a/up"
  ln -s "$SRC" "$SRC/a/loop"
  DEST=$(mktemp -d "$SCRATCH/dest.XXXXXX")
  (cd "$SCRATCH" && timeout 60 zembo -r "$DEST" --dir src localhost -- true)
  [ "$(far_side)" = "$(printf '%s\n' 'a d' 'a/f f' 'a/loop d' 'a/loop/a d' 'a/loop/a/f f')" ]
  send localhost
  [ "$(far_side)" = "$(printf '%s\n' 'a d' 'a/f f')" ]
}

@test "a dangling link fails the transfer even when excluded; an unreadable file only when kept" {
  echo ok >"$SRC/ok"
  ln -s nowhere "$SRC/zz-dangling"
  for host in $HOSTS; do
    send "$host" -e 'zz-*'
    [ "$status" -eq 1 ]
    [ "$stderr" = "zembo: copy failed: stat $SRC/zz-dangling: No such file or directory" ]
    [ "$(far_side)" = "ok f" ]  # what came before the failure stays
  done

  # As the test user, whom the mode keeps out (root reads anything), from a
  # tree it can reach, with its own copy of zembo: the checkout may sit where
  # that user cannot enter (root's home, say).
  USER_TREE=$(mktemp -d /tmp/e2e-transfer.XXXXXX)
  SCRATCH=$USER_TREE
  SRC=$SCRATCH/src
  mkdir "$SRC" "$SCRATCH/bin"
  cp "$(command -v zembo)" "$SCRATCH/bin/zembo"
  chmod 755 "$SCRATCH" "$SRC" "$SCRATCH/bin"
  echo ok >"$SRC/ok"
  echo secret >"$SRC/secret"
  chmod 000 "$SRC/secret"
  for excl in '' secret; do
    DEST=$(mktemp -d "$SCRATCH/dest.XXXXXX")
    chown "$E2E_TEST_USER" "$DEST"
    run --separate-stderr runuser -u "$E2E_TEST_USER" -- env PATH="$SCRATCH/bin:/usr/bin:/bin" \
      timeout 60 zembo -r "$DEST" ${excl:+-e "$excl"} --dir "$SRC" localhost -- true
    if [ -z "$excl" ]; then
      [ "$status" -eq 1 ]
      # The header was out before the open failed: the far side's tar gets a
      # short archive and says so ahead of our last line.
      [ "${stderr_lines[-1]}" = "zembo: copy failed: open $SRC/secret: Permission denied" ]
      [ "$(cat "$DEST/ok")" = ok ]
    else
      [ "$status" -eq 0 ]
      [ "$(far_side)" = "ok f" ]
    fi
  done
}

@test "modes with setuid, setgid and sticky, owners, and mtimes rounded to the second" {
  mkdir "$SRC/sticky" "$SRC/sgid"
  touch "$SRC/suid" "$SRC/early" "$SRC/late"
  chown "$E2E_TEST_USER:$E2E_TEST_USER" "$SRC/suid" "$SRC/sgid"  # before chmod: chown clears set-id bits
  chmod 1777 "$SRC/sticky"
  chmod 2750 "$SRC/sgid"
  chmod 4755 "$SRC/suid"
  touch -d '2020-05-06 10:00:00.4' "$SRC/early"
  touch -d '2020-05-06 10:00:00.5' "$SRC/late"
  base=$(date -d '2020-05-06 10:00:00' +%s)
  for host in $HOSTS; do
    send "$host"
    [ "$status" -eq 0 ]
    [ "$(stat -c '%a %U %G' "$DEST/sticky" "$DEST/sgid" "$DEST/suid")" = "$(printf '%s\n' \
      '1777 root root' "2750 $E2E_TEST_USER $E2E_TEST_USER" "4755 $E2E_TEST_USER $E2E_TEST_USER")" ]
    [ "$(stat -c %y "$DEST/early")" = "$(date -d @"$base" '+%F %T.000000000 %z')" ]
    [ "$(stat -c %y "$DEST/late")" = "$(date -d @$((base + 1)) '+%F %T.000000000 %z')" ]
  done
}

@test "a 120-byte path keeps ustar when it splits, else gets a pax header" {
  tee_tar
  d=$(printf 'd%.0s' $(seq 60))
  f=$(printf 'f%.0s' $(seq 59))
  mkdir "$SRC/$d"
  echo split >"$SRC/$d/$f"
  PATH=$SCRATCH/bin:$PATH send localhost
  [ "$status" -eq 0 ]
  [ "$(cat "$DEST/$d/$f")" = split ]
  ! grep -qa 'path=' "$ARCHIVE"

  long=$(printf 'L%.0s' $(seq 120))
  echo long >"$SRC/$long"
  PATH=$SCRATCH/bin:$PATH send localhost
  [ "$(grep -ac "path=$long" "$ARCHIVE")" -eq 1 ]
  send 127.0.0.2
  [ "$(cat "$DEST/$long")" = long ]
  [ "$(cat "$DEST/$d/$f")" = split ]
}

@test "names arrive byte for byte, whatever the locale, and tar says nothing" {
  mkdir "$SRC/$(printf 'caf\xc3\xa9')"
  touch "$SRC/$(printf 'caf\xc3\xa9')/$(printf '\xff\xfe latin \xe9')" "$SRC/$(printf 'new\nline')" \
    "$SRC/plain"
  expected=$(cd "$SRC" && find . -mindepth 1 -printf '%P\0' | LC_ALL=C sort -z | od -c)
  for host in $HOSTS; do
    for locale in C C.UTF-8; do
      LC_ALL=$locale send "$host"
      [ "$status" -eq 0 ] || { echo "$host $locale: $stderr"; false; }
      [ -z "$stderr" ]
      got=$(cd "$DEST" && find . -mindepth 1 ! -name .zembo-decode-env -printf '%P\0' |
        LC_ALL=C sort -z | od -c)
      [ "$got" = "$expected" ]
    done
  done
}

@test "a remote directory holding a single quote gets the files" {
  echo q >"$SRC/q"
  for host in $HOSTS; do
    DEST="$SCRATCH/it's $host"
    mkdir "$DEST"
    run timeout 60 zembo -v -r "$DEST" --dir "$SRC/./" "$host" -- true
    [ "$status" -eq 0 ]
    [ "$(cat "$DEST/q")" = q ]
  done
  grep -qF "[tar xpf - -C '$SCRATCH/it'\\''s 127.0.0.2']" "$E2E_DIR/ssh.log"
  [[ "$output" == *"[zembo] copying $SRC -> $DEST"* ]]
}

@test "the verbose line names the cleaned directory and the host" {
  echo q >"$SRC/q"
  DEST=$(mktemp -d "$SCRATCH/dest.XXXXXX")
  run timeout 60 zembo -v -r "$DEST" --dir "$SRC//sub/.." 127.0.0.2 -- true
  [ "$(grep -F '[zembo] copying' <<<"$output")" = "[zembo] copying $SRC -> 127.0.0.2:$DEST" ]
}

@test "a far side tar that fails early or never starts ends the transfer, no hang" {
  head -c 64M /dev/zero >"$SRC/big"
  for i in $(seq 200); do echo "$i" >"$SRC/f$i"; done
  for host in $HOSTS; do
    run --separate-stderr timeout 60 zembo -r "$SCRATCH/missing" --dir "$SRC" "$host" -- true
    [ "$status" -eq 2 ]
    [ "${stderr_lines[-1]}" = "zembo: copy failed: exit status 2" ]
    [[ "$stderr" == *"tar: $SCRATCH/missing: Cannot open: No such file or directory"* ]]
  done
  zembo_bin=$(command -v zembo)
  mkdir "$SCRATCH/dest"
  run --separate-stderr timeout 60 env PATH=/nonexistent "$zembo_bin" -r "$SCRATCH/dest" \
    --dir "$SRC" localhost -- true
  [ "$status" -eq 1 ]
  [ "$stderr" = "zembo: copy failed: cannot start tar: No such file or directory" ]
}

@test "a FIFO without a writer arrives as a FIFO and holds nothing up" {
  mkfifo "$SRC/fifo"
  echo after >"$SRC/z"
  for host in $HOSTS; do
    send "$host"
    [ "$status" -eq 0 ]
    [ "$(far_side)" = "$(printf '%s\n' 'fifo p' 'z f')" ]
  done
}
