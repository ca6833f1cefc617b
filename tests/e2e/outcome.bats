#!/usr/bin/env bats
# zembo's outcome line: with ZEMBO_OUTCOME_FILE a run appends one JSON line as
# its last act and its standard error stays byte for byte what it is without.

load lib/common
bats_require_minimum_version 1.5.0

setup() {
  OUT=$(e2e_scratch)
}

@test "the outcome line leaves standard error unchanged and names the last line of it" {
  local cmd='printf "one\r\ntwo\n\nlast without end" >&2; exit 4'
  run -4 zembo 127.0.0.2 -- "$cmd" 2>"$OUT/plain.err"
  ZEMBO_OUTCOME_FILE=$OUT/outcomes run -4 zembo 127.0.0.2 -- "$cmd" 2>"$OUT/watched.err"
  cmp "$OUT/plain.err" "$OUT/watched.err"
  ZEMBO_OUTCOME_FILE=$OUT/outcomes run -4 zembo --no-quantum-warn 127.0.0.2 -- "$cmd" 2>/dev/null
  python3 - "$OUT/outcomes" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 2, lines
for line in lines:
    o = json.loads(line)
    assert (o["host"], o["outcome"], o["status"], o["signal"]) == ("127.0.0.2", "command-failed", 4, None), o
    assert o["stderr"] == "last without end", o
PY
}

@test "concurrent runs append whole lines, one each" {
  local i pids=()
  for i in $(seq 1 30); do
    ZEMBO_OUTCOME_FILE=$OUT/outcomes zembo localhost -- "exit $((i % 3))" >/dev/null 2>&1 &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || true; done
  python3 - "$OUT/outcomes" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 30, len(lines)
outcomes = sorted(json.loads(l)["outcome"] for l in lines)
assert outcomes.count("ok") == 10 and outcomes.count("command-failed") == 20, outcomes
PY
}

@test "a missing required value and a failed before command are told apart" {
  mkdir "$OUT/proj"
  printf 'env:\n  required: [NEEDED_VALUE]\n' >"$OUT/proj/zembo.yml"
  echo 'echo hi' >"$OUT/proj/run.sh"
  ZEMBO_OUTCOME_FILE=$OUT/outcomes run -1 zembo localhost "$OUT/proj/run.sh"
  mkdir "$OUT/plain"
  ZEMBO_OUTCOME_FILE=$OUT/outcomes run -5 zembo -b 'exit 5' --dir "$OUT/plain" 127.0.0.2 -- true
  [ "$(python3 -c 'import json,sys; print(" ".join(json.loads(l)["outcome"] for l in open(sys.argv[1])))' "$OUT/outcomes")" = "env-failed before-failed" ]
}
