#!/usr/bin/env bats
# Forwarded values under stress: every byte value from 1 to 255 in long values
# from --env and from ZEMBO_VAL_*, the awkward ones alone, and the largest value
# the kernel lets a child inherit, with the clear failure of one that is larger.

load lib/common
load lib/reliability
bats_require_minimum_version 1.5.0

setup() { OUT=$(e2e_scratch); }

# Writes each named LC_ variable's value, as the remote command sees it, to $OUT/<name>.
dump_cmd() {
  local name cmd=""
  for name in "$@"; do cmd+="printf '%s' \"\$LC_$name\" >'$OUT/$name'; "; done
  printf '%s' "$cmd"
}

# The bytes $1..255 in order.
bytes_from() {
  local format="" octal i
  for ((i = $1; i <= 255; i++)); do
    printf -v octal '\\%03o' "$i"
    format+=$octal
  done
  printf "$format"
}

@test "every byte value 1..255 arrives unchanged, in long values and alone" {
  # Three lengths, so that the encoding ends with each amount of padding; the
  # single-byte values are those a shell, sed or base64 might take apart. The
  # decode-env helper costs a few processes per variable, so not all 255 go
  # alone.
  local every254 every253 singles=($'\n' "'" '"' '\' '=' ' ' $'\t' '-' '_' '$' '*' $'\x80' $'\xff')
  every=$(bytes_from 1; echo x)
  every254=$(bytes_from 2; echo x)
  every253=$(bytes_from 3; echo x)
  local args=(-E "EVERY=${every%x}" -E "EVERY254=${every254%x}" -E "EVERY253=${every253%x}")
  local names=(EVERY EVERY254 EVERY253 VALEVERY) i
  for i in "${!singles[@]}"; do
    args+=(-E "S$i=${singles[$i]}")
    names+=("S$i")
  done
  for host in 127.0.0.2 localhost; do
    rm -f "$OUT"/*
    ZEMBO_VAL_VALEVERY=${every%x} run zembo "${args[@]}" "$host" -- "$(dump_cmd "${names[@]}")"
    [ "$status" -eq 0 ] || { echo "$host: $output"; false; }
    bytes_from 1 | cmp - "$OUT/EVERY"
    bytes_from 1 | cmp - "$OUT/VALEVERY"
    bytes_from 2 | cmp - "$OUT/EVERY254"
    bytes_from 3 | cmp - "$OUT/EVERY253"
    # A value that is only a line feed loses it, like every trailing line break.
    [ -e "$OUT/S0" ] && [ ! -s "$OUT/S0" ]
    for i in "${!singles[@]}"; do
      [ "$i" -eq 0 ] && continue
      printf '%s' "${singles[$i]}" | cmp - "$OUT/S$i" || { echo "$host: single $i"; false; }
    done
  done
}

# A value of $1 bytes drawn from all 255 byte values but the line feed.
value_of() {
  local block i
  block=$(bytes_from 1 | tr '\n' n)
  for ((i = 0; i * 255 < $1; i++)); do printf '%s' "$block"; done | head -c "$1"
}

@test "the largest value a child can inherit arrives whole; 100 KiB fails clearly, contacting no host" {
  # One environment string may hold 131072 bytes with its final NUL:
  # "LC_BIG=_b64:" and 4*ceil(n/3) base64 characters fit for n up to 98292.
  local largest=98292
  value_of "$largest" >"$OUT/want"
  for host in 127.0.0.2 localhost; do
    rm -f "$OUT/BIG"
    run timeout 60 zembo -E "BIG=$(cat "$OUT/want")" "$host" -- "$(dump_cmd BIG)"
    [ "$status" -eq 0 ] || { echo "$host: $output"; false; }
    cmp "$OUT/want" "$OUT/BIG"
  done

  local start=$SECONDS
  e2e_clear_ssh_log
  for host in 127.0.0.2 localhost; do
    rm -f "$OUT/BIG"
    run timeout 60 zembo -E "BIG=$(value_of 102400)" "$host" -- "$(dump_cmd BIG)"
    echo "$host: status $status: $output"
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ]
    [ "$output" = "zembo: value of LC_BIG is too large to forward: 136548 bytes as an environment entry, at most 131071 fit" ]
    [ ! -e "$OUT/BIG" ]
  done
  [ $((SECONDS - start)) -lt 20 ]
  [ "$(e2e_ssh_calls)" -eq 0 ]
}
