#!/usr/bin/env bats
# A transfer round trip of 1,000 generated files with hostile names (bytes
# outside ASCII and UTF-8, blanks, line feeds, 250-byte names, paths over 255
# bytes), mixed permission bits and times: the work directory on the far side
# must equal the source, by listings of type, size, mode, owner, time and
# checksum computed on each side.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

# Lists the current directory, NUL-separated and sorted: one record per item
# with its metadata, then one per file with its checksum. The run's helper is
# not part of the tree.
LISTING="export LC_ALL=C
find . -mindepth 1 ! -name .zembo-decode-env \\( \\( -type f -printf 'f %s %m %U:%G %T@ %P\\0' \\) -o \\( -type d -printf 'd %m %U:%G %T@ %P\\0' \\) -o -printf '%y %P\\0' \\) | sort -z
find . -type f ! -name .zembo-decode-env -print0 | sort -z | xargs -0 -r sha256sum --zero"

@test "1,000 files with hostile names, modes and times arrive unchanged" {
  local src seed=${RELIABILITY_SEED:-$RANDOM}
  src=$(e2e_scratch)
  echo "seed $seed (set RELIABILITY_SEED to repeat)"
  python3 "$BATS_TEST_DIRNAME/lib/random_tree.py" "$src" "$seed" 1000
  (cd "$src" && sh -c "$LISTING") >"$BATS_TEST_TMPDIR/near"
  [ "$(tr -cd '\0' <"$BATS_TEST_TMPDIR/near" | wc -c)" -gt 2000 ]

  for host in 127.0.0.2 localhost; do
    timeout 120 zembo --dir "$src" "$host" -- "$LISTING" >"$BATS_TEST_TMPDIR/far" 2>"$BATS_TEST_TMPDIR/err" ||
      { echo "$host:"; head -c 3000 "$BATS_TEST_TMPDIR/err"; false; }
    if ! cmp "$BATS_TEST_TMPDIR/near" "$BATS_TEST_TMPDIR/far"; then
      echo "$host: differences (near <, far >):"
      diff <(tr '\0\n' '\n|' <"$BATS_TEST_TMPDIR/near") <(tr '\0\n' '\n|' <"$BATS_TEST_TMPDIR/far") | head -n 20
      false
    fi
  done
}
