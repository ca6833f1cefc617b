# The other local user's side of the security tests: a directory that user
# (nobody) can use, holding the planter (planter.py), the file its traps write
# what they receive to, and the directory of its flags. Load with `load lib/planter`.

# Sets and exports SHARED; the caller's teardown removes it.
planter_setup() {
  SHARED=$(mktemp -d /tmp/e2e-security.XXXXXX)
  chmod 755 "$SHARED"
  cp "$BATS_TEST_DIRNAME/lib/planter.py" "$SHARED/"
  install -m 666 /dev/null "$SHARED/received"
  mkdir -m 777 "$SHARED/flags"
  export SHARED
}
