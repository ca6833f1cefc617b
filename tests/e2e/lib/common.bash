# Helpers shared by the end-to-end test files. Load with `load lib/common`.

# The ssh argument vectors logged since the last e2e_clear_ssh_log, one line each.
e2e_ssh_log() { cat "$E2E_DIR/ssh.log"; }
e2e_clear_ssh_log() { : >"$E2E_DIR/ssh.log"; }

# A scratch directory for one test, removed by bats.
e2e_scratch() { mktemp -d "$BATS_TEST_TMPDIR/scratch.XXXXXX"; }

# The encoded form zembo gives forwarded values: "_b64:" and URL-safe base64.
e2e_encode() { printf '_b64:%s' "$(printf '%s' "$1" | base64 -w0 | tr '+/' '-_')"; }

# The number of ssh calls logged, and how many of them carry `[word]` exactly $2 times.
e2e_ssh_calls() { grep -c . "$E2E_DIR/ssh.log" || true; }
